#pragma once

namespace Tovrel::Senvale {

// Adds the app's content components (the overlay modules and the scene animators) and their operations to
// the component registry, so that effect packages may carry them. Safe to call more than once.
void RegisterContentComponents();

} // namespace Tovrel::Senvale
