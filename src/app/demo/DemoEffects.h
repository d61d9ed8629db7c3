#pragma once
#include <string>

namespace Tovrel::Senvale::App {

// Packs the demo's effect packages from the repository's demo/effects folders into content/bundles/,
// lists them in the content folder's effects.json and puts them on the first video's timeline: a sparkle
// on the target, spectrum bars beside it and a full-screen flip-book. Run after WriteDemoLists. Gives
// false (and says why on stderr) when the folders are not there or do not pack; the demo goes on without.
bool AddDemoEffects(const std::string& contentFolder, const std::string& base);

} // namespace Tovrel::Senvale::App
