#include "behaviours/FlameSequence.h"

#include "platform/assets/AssetFields.h"
#include "platform/base/Budgets.h"
#include "platform/scene/SceneObject.h"

using namespace Tovrel::Senvale::Platform;

void FlameSequence::VisitFields(FieldVisitor& v) {
    Fields::RefList(v, "flame", flame);
    v.Value("i", i, 0, int(Budgets::kPackageListLength));
}

void FlameSequence::OnStart() {
    timer_ = StartRepeatingTimer([this] { ShowNextFlame(); }, 0, kStepSeconds);
}

void FlameSequence::ShowNextFlame() {
    const int last = static_cast<int>(flame.size()) - 1;
    // An empty list, or an index already past the end, has nothing left to show.
    if (i < 0 || i > last) {
        CancelTimer(timer_);
        return;
    }
    if (i == last)
        CancelTimer(timer_);
    if (SceneObject* f = flame[i])
        f->SetActive(true);
    i += 1;
}
