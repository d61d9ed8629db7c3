/*
 * Vector, quaternion, colour and matrix arithmetic in floats, on plain aggregates. Euler turns
 * angles in degrees into a quaternion, TRS combines one with a position and a scale into a matrix,
 * and MultiplyPoint carries a point through that matrix. Matrices act on column vectors, so in A *
 * B the matrix B is applied first; quaternion products follow the same order. The == operators
 * compare exactly, with no tolerance.
 */
#pragma once
#include <array>
#include <cmath>

namespace Tovrel::Senvale::Platform {

struct Vector2 {
    float x = 0, y = 0;
    friend bool operator==(const Vector2&, const Vector2&) = default;
    Vector2 operator+(const Vector2& o) const { return {x + o.x, y + o.y}; }
    Vector2 operator-(const Vector2& o) const { return {x - o.x, y - o.y}; }
    Vector2 operator*(float s) const { return {x * s, y * s}; }
};

struct Vector3 {
    float x = 0, y = 0, z = 0;
    friend bool operator==(const Vector3&, const Vector3&) = default;
    Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
    static Vector3 One() { return {1, 1, 1}; }
    static Vector3 Zero() { return {0, 0, 0}; }
};

// The default is the identity, no rotation. Rotating a vector and building a matrix with TRS both
// assume unit length, and nothing here normalises, so values filled in by hand must already have
// it.
struct Quaternion {
    float x = 0, y = 0, z = 0, w = 1;
    friend bool operator==(const Quaternion&, const Quaternion&) = default;
    static Quaternion Identity() { return {}; }
    static Quaternion Euler(float xDeg, float yDeg, float zDeg);
    Quaternion operator*(const Quaternion& o) const;
    Vector3 operator*(const Vector3& v) const;
};

struct Color {
    float r = 1, g = 1, b = 1, a = 1;
    friend bool operator==(const Color&, const Color&) = default;
    static Color White() { return {1, 1, 1, 1}; }
    static Color Clear() { return {0, 0, 0, 0}; }
};

// Column-major 4x4 matrix; m[col * 4 + row].
struct Matrix4x4 {
    // Starts as the identity. Being column-major, it keeps the translation in m[12], m[13] and
    // m[14].
    std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float& At(int row, int col) { return m[col * 4 + row]; }
    float At(int row, int col) const { return m[col * 4 + row]; }
    static Matrix4x4 Identity() { return {}; }
    static Matrix4x4 TRS(const Vector3& t, const Quaternion& r, const Vector3& s);
    Matrix4x4 operator*(const Matrix4x4& o) const;
    Vector3 MultiplyPoint(const Vector3& p) const;
    Matrix4x4 Inverse() const;
};

inline Quaternion Quaternion::Euler(float xDeg, float yDeg, float zDeg) {
    // Applied in the order z, x, y, as scene editors conventionally do.
    const float d = static_cast<float>(M_PI) / 360.0f;
    // A quaternion holds the sine and cosine of half the angle, so d converts degrees to radians
    // and halves at once: 90 * d is pi/4, giving about 0.707 for both.
    Quaternion qx{std::sin(xDeg * d), 0, 0, std::cos(xDeg * d)};
    Quaternion qy{0, std::sin(yDeg * d), 0, std::cos(yDeg * d)};
    Quaternion qz{0, 0, std::sin(zDeg * d), std::cos(zDeg * d)};
    // The rightmost factor turns the vector first, so swapping factors changes the result.
    return qy * qx * qz;
}

inline Quaternion Quaternion::operator*(const Quaternion& o) const {
    return {w * o.x + x * o.w + y * o.z - z * o.y, w * o.y - x * o.z + y * o.w + z * o.x,
            w * o.z + x * o.y - y * o.x + z * o.w, w * o.w - x * o.x - y * o.y - z * o.z};
}

// Places v, as a quaternion with w 0, between the rotation and its conjugate, which equals the
// inverse only at unit length. Euler(0, 0, 90) turns (1, 0, 0) into (0, 1, 0), up to rounding.
inline Vector3 Quaternion::operator*(const Vector3& v) const {
    Quaternion p{v.x, v.y, v.z, 0};
    Quaternion inv{-x, -y, -z, w};
    Quaternion r = (*this) * p * inv;
    return {r.x, r.y, r.z};
}

// Scale acts first, then rotation, then translation, which is why each rotation column is
// multiplied by one scale factor and t is left unscaled. With t (5, 0, 0), no rotation and scale
// 2, the point (1, 0, 0) lands on (7, 0, 0). The bottom row keeps the default 0, 0, 0, 1.
inline Matrix4x4 Matrix4x4::TRS(const Vector3& t, const Quaternion& q, const Vector3& s) {
    Matrix4x4 r;
    const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    r.At(0, 0) = (1 - 2 * (yy + zz)) * s.x;
    r.At(1, 0) = (2 * (xy + wz)) * s.x;
    r.At(2, 0) = (2 * (xz - wy)) * s.x;
    r.At(0, 1) = (2 * (xy - wz)) * s.y;
    r.At(1, 1) = (1 - 2 * (xx + zz)) * s.y;
    r.At(2, 1) = (2 * (yz + wx)) * s.y;
    r.At(0, 2) = (2 * (xz + wy)) * s.z;
    r.At(1, 2) = (2 * (yz - wx)) * s.z;
    r.At(2, 2) = (1 - 2 * (xx + yy)) * s.z;
    r.At(0, 3) = t.x;
    r.At(1, 3) = t.y;
    r.At(2, 3) = t.z;
    return r;
}

inline Matrix4x4 Matrix4x4::operator*(const Matrix4x4& o) const {
    Matrix4x4 r;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += At(row, k) * o.At(k, col);
            r.At(row, col) = sum;
        }
    return r;
}

inline Vector3 Matrix4x4::MultiplyPoint(const Vector3& p) const {
    float x = At(0, 0) * p.x + At(0, 1) * p.y + At(0, 2) * p.z + At(0, 3);
    float y = At(1, 0) * p.x + At(1, 1) * p.y + At(1, 2) * p.z + At(1, 3);
    float z = At(2, 0) * p.x + At(2, 1) * p.y + At(2, 2) * p.z + At(2, 3);
    float w = At(3, 0) * p.x + At(3, 1) * p.y + At(3, 2) * p.z + At(3, 3);
    // w is 1 for matrices made by TRS, so the division matters only for projective ones. At w 0
    // the point is returned undivided.
    if (w != 0 && w != 1)
        return {x / w, y / w, z / w};
    return {x, y, z};
}

} // namespace Tovrel::Senvale::Platform
