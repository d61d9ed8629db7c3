/*
 * Inverts a matrix by reducing it beside an identity: the row steps that turn the left half into
 * the identity turn the right half into the inverse. The work is done in double and rounded to
 * float at the end.
 */
#include "platform/base/Math.h"

namespace Tovrel::Senvale::Platform {

Matrix4x4 Matrix4x4::Inverse() const {
    // Gauss-Jordan with partial pivoting; a singular matrix gives all zeros.
    double a[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            a[r][c] = At(r, c);
            a[r][c + 4] = r == c ? 1 : 0;
        }
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        // Taking the largest remaining entry limits rounding error and gets past a zero on the
        // diagonal.
        for (int r = col + 1; r < 4; ++r)
            if (std::abs(a[r][col]) > std::abs(a[pivot][col]))
                pivot = r;
        if (std::abs(a[pivot][col]) < 1e-12) {
            Matrix4x4 zero;
            zero.m.fill(0);
            return zero;
        }
        if (pivot != col)
            for (int k = 0; k < 8; ++k)
                std::swap(a[col][k], a[pivot][k]);
        // Copied out first, as f is below, because the loop overwrites the entry it came from.
        double d = a[col][col];
        for (int k = 0; k < 8; ++k)
            a[col][k] /= d;
        for (int r = 0; r < 4; ++r) {
            if (r == col)
                continue;
            double f = a[r][col];
            for (int k = 0; k < 8; ++k)
                a[r][k] -= f * a[col][k];
        }
    }
    Matrix4x4 inv;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            inv.At(r, c) = static_cast<float>(a[r][c + 4]);
    return inv;
}

} // namespace Tovrel::Senvale::Platform
