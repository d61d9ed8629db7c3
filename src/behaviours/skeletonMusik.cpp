/*
 * Makes a row of bars from a template at start, then reads the listener's spectrum into number on
 * each update and scales the bars from it. The colour advances every frame, while the bars take up
 * new sizes and the current colour on every fourth. OnStart must come first, since it sizes number
 * and fills bars, which UpdateBars reads by the same index.
 */
#include "behaviours/skeletonMusik.h"

#include <cmath>

#include "platform/assets/AssetFields.h"
#include "platform/assets/Random.h"
#include "platform/base/Log.h"
#include "platform/media/Spectrum.h"
#include "platform/render/Renderer.h"
#include "platform/scene/SceneObject.h"

using namespace Tovrel::Senvale::Platform;

namespace {
constexpr float kColourStep = 0.01f;
constexpr int kUpdateEvery = 4;
} // namespace

void skeletonMusik::VisitFields(FieldVisitor& v) {
    v.Ref("barTemplate", barTemplate);
    v.Value("scaler", scaler, 0, kMaxBars);
    v.Value("width", width);
    v.Value("isRaise", isRaise);
    v.Value("isG", isG);
    v.Value("isB", isB);
    v.Value("B", B);
    v.Value("G", G);
    v.Value("numSamples", numSamples, 0, kMaxBars);
    // A frame counter that the bars wait for to reach kUpdateEvery: from further it would count for ever.
    v.Value("rateUpdate", rateUpdate, 0, kUpdateEvery);
    Fields::Clones(v, "barTemplate", barTemplate, numSamples);
    v.Value("color", color);
    Fields::RefList(v, "bars", bars);
}

void skeletonMusik::OnStart() {
    spacing = 2 * width;
    // Content sets the count; a count beyond what a spectrum can give would only make objects for nothing.
    if (numSamples < 0 || numSamples > kMaxBars) {
        Log::Error("skeletonMusik: numSamples " + std::to_string(numSamples) + " is outside 0 to " +
                   std::to_string(kMaxBars));
        numSamples = numSamples < 0 ? 0 : kMaxBars;
    }
    number.assign(numSamples, 0.0f);
    bars.clear();
    if (!barTemplate) {
        Log::Error("skeletonMusik: no barTemplate");
        return;
    }
    // Copying an object that holds this component would copy it again with every copy.
    for (Transform* t = &Placement(); t; t = t->Parent())
        if (&t->Object() == barTemplate) {
            Log::Error("skeletonMusik: barTemplate holds the component itself; no bars are made");
            return;
        }
    for (int k = 0; k < numSamples; ++k) {
        SceneObject* bar = SceneObject::Clone(*barTemplate, &Placement());
        // With a width of 0.007 the spacing is 0.014: bar 0 sits at x -0.448, bar 32 at 0 and bar
        // 63 at 0.434.
        bar->Placement().positionInParent = {spacing * k - 64 * width, 0.1f, -0.29f};
        bar->Placement().scaleInParent = {width, 0.03f, 0.04f};
        bars.push_back(bar);
    }
}

void skeletonMusik::OnUpdate() {
    CycleColour();
    if (!number.empty())
        ListenerSpectrum::GetSpectrumData(number.data(), int(number.size()), 0, FftWindow::BlackmanHarris);
    // The counter is back at 1 after an update, so the next comes four frames later. Its default
    // of 4 makes the first frame update the bars.
    if (rateUpdate == kUpdateEvery) {
        UpdateBars();
        rateUpdate = 0;
    }
    ++rateUpdate;
}

void skeletonMusik::CycleColour() {
    // One channel moves while red stays at 1: green leads from red to yellow, blue from red to
    // magenta.
    float& cycling = isG ? G : B;
    if ((B < 1 || G < 1) && isRaise) {
        cycling += kColourStep;
        if (G >= 1 || B >= 1)
            isRaise = false;
    } else if ((B > 0 || G > 0) && !isRaise) {
        cycling -= kColourStep;
        if (G < 0 || B < 0) {
            G = 0;
            B = 0;
            isRaise = true;
        }
    }
    color = {1, G, B, 1};
}

void skeletonMusik::UpdateBars() {
    const int count = std::min<int>(numSamples, int(bars.size()));
    auto sample = [&](long index, float& out) {
        if (index < 0 || index >= long(number.size()))
            return false;
        out = number[index];
        return true;
    };
    for (int i = 0; i < count; ++i) {
        SceneObject* bar = bars[i];
        if (!bar || bar->IsDestroyed())
            continue;
        // A positive scaler is needed for the division and remainder below. A bar that fails this
        // test keeps its size but still gets the colour.
        if (std::isfinite(number[i]) && scaler > 0) {
            float v = 0;
            bool have = false;
            // A draw of 1 lets the bar follow sample 0 whatever its place, which breaks up the
            // regular pattern.
            if (Random::Range(1, 5) == 1) {
                have = sample(0, v);
                v = v / 3 * Random::Range(0.5f, 1.0f);
            } else {
                // Bars go in groups of scaler, and odd groups run backwards. With a scaler of 8,
                // bars 0 to 7 read samples 0 to 7, bars 8 to 15 read 8 down to 1, and bar 16
                // starts again at 0.
                const int g = i / scaler;
                if (g % 2 == 1) {
                    have = sample(long(g + 1) * scaler - i, v);
                    v = v / 3;
                } else {
                    have = sample(i % scaler, v);
                    v = v / 3 * Random::Range(0.5f, 1.0f);
                }
            }
            // A mirrored index past the last sample (numSamples not a multiple of scaler) keeps the bar.
            if (have)
                bar->Placement().scaleInParent = {width, 0.03f, v};
        }
        if (auto* r = bar->Find<Renderer>())
            r->OwnMaterial()->color = color;
    }
}
