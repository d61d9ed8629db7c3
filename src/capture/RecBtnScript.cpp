/*
 * Turns press, hold and release into photo and recording calls on the panel. A press just arms the
 * button and zeroes the timer; OnUpdate decides when the hold becomes a recording, and the release
 * stops it or asks for a photo. isRecAllow gates presses, and OnUpdate renews it from the time
 * passed since delayTime.
 */
#include "capture/RecBtnScript.h"

#include "capture/CaptureAndSharePanel.h"
#include "platform/loop/Engine.h"
#include "platform/ui/Widgets.h"

namespace Tovrel::Utils::CaptureAndShare {

using namespace Tovrel::Senvale::Platform;

namespace {
constexpr Color kRecordingFace{0.9529f, 0.5882f, 0.4862f, 1};
constexpr Color kRefusingFace{0.66f, 0.66f, 0.66f, 1};
constexpr Color kReadyFace{0, 0, 0, 1};
} // namespace

// In fixed-step runs the time comes from the frame count, so frame 90 at 30 fps is second 3; a
// negative index counts as 0, and so does a missing engine.
float RecBtnScript::Now() {
    Engine* engine = Engine::CurrentOrNull();
    if (!engine)
        return 0;
    if (engine->Options().fixedStep)
        return static_cast<float>(std::max(0L, engine->FrameIndex()) / engine->Options().fps);
    return static_cast<float>(engine->AppSeconds());
}

void RecBtnScript::VisitFields(FieldVisitor& v) {
    v.Ref("fillImage", fillImage);
    v.Ref("upImage", upImage);
    v.Ref("captureObj", captureObj);
    v.Value("maxRecordTime", maxRecordTime);
    v.Value("buttonHoldForRecordVideo", buttonHoldForRecordVideo);
}

void RecBtnScript::SetFill(float amount) {
    if (fillImage)
        fillImage->fill = amount;
}

void RecBtnScript::SetFace(float r, float g, float b) {
    if (upImage)
        upImage->color = {r, g, b, 1};
}

void RecBtnScript::OnStart() {
    delayTime = Now();
}

void RecBtnScript::OnUpdate() {
    if (buttonHold && record) {
        SetFace(kRecordingFace.r, kRecordingFace.g, kRecordingFace.b);
    } else if (!buttonHold) {
        // A period of 0 refuses nothing: the button is ready in the frame it starts.
        if (animDelay > 0 && Now() - delayTime <= animDelay) {
            isRecAllow = false;
            SetFace(kRefusingFace.r, kRefusingFace.g, kRefusingFace.b);
            return;
        }
        isRecAllow = true;
        SetFace(kReadyFace.r, kReadyFace.g, kReadyFace.b);
    }
    timer += static_cast<float>(Clock::StepSeconds());
    if (buttonHold && !record && timer > buttonHoldForRecordVideo) {
        record = true;
        if (captureObj)
            captureObj->StartRecord();
    }
    if (record && isRecAllow) {
        // The timer runs from the press, not from the start of the recording: with the initial
        // values the ring begins near 0.5 / 15 and the recording lasts about 14.5 seconds. A limit
        // of 0 shows a full ring instead of dividing by zero.
        SetFill(maxRecordTime > 0 ? timer / maxRecordTime : 1);
        if (timer >= maxRecordTime) {
            isRecAllow = false;
            EndRecordingFromButton();
        }
    }
}

// Ends a recording while the finger may still be down. Clearing buttonHold and setting isVideoEx
// make the later release of that press neither stop again nor take a photo.
void RecBtnScript::EndRecordingFromButton() {
    if (captureObj)
        captureObj->StopRecord();
    record = false;
    buttonHold = false;
    delayTime = Now();
    isVideoEx = true;
}

void RecBtnScript::OnDisable() {
    if (record)
        EndRecordingFromButton();
    SetFill(0);
}

void RecBtnScript::OnPointerPress() {
    if (!isRecAllow)
        return;
    buttonHold = true;
    isVideoEx = false;
    timer = 0;
}

void RecBtnScript::OnPointerRelease() {
    // Only the release of an accepted press counts: a press refused during the refusal period must not
    // turn into a photo when its release comes after the period.
    if (isRecAllow && !isVideoEx && buttonHold) {
        // Without a panel the delay is 0, so no refusal period follows.
        animDelay = captureObj ? captureObj->AnimDelay() : 0;
        delayTime = Now();
        buttonHold = false;
        if (record) {
            if (captureObj)
                captureObj->StopRecord();
            isRecAllow = false;
            record = false;
        } else if (captureObj) {
            // Reached when the hold ended before OnUpdate started a recording, for example after
            // 0.3 seconds with a threshold of 0.5.
            captureObj->Screenshot();
        }
    }
    SetFill(0);
}

} // namespace Tovrel::Utils::CaptureAndShare
