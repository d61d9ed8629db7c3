#pragma once

namespace Tovrel::Senvale::App {

// senvale demo [--work DIR] [--seconds S]: makes demo content, serves it on 127.0.0.1, runs the viewer
// over it twice (a first start that fetches everything, then a start with the server gone that works
// from the cache) and prints what happened and where the outputs are. argv[0] is "demo".
int RunDemoCommand(int argc, char** argv);

} // namespace Tovrel::Senvale::App
