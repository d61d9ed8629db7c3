#pragma once
#include <cstddef>
#include <cstdint>

// Every bound on what outside input (a content server's files, a package, a client of our server, a text)
// can make memory or time grow, in one place. docs/reliability.md lists each with what happens when it is
// reached: always one line naming the package or the peer, and nothing else suffers.
namespace Tovrel::Senvale::Platform::Budgets {

// Effect packages.
inline constexpr uint64_t kPackageFileBytes = 256ull << 20;     // the zip file itself, checked before reading
inline constexpr uint64_t kPackageUnpackedBytes = 256ull << 20; // all entries unpacked
inline constexpr uint64_t kPackageManifestBytes = 8ull << 20;
inline constexpr size_t kPackageEntries = 10000;
inline constexpr int kPackageJsonDepth = 64;
inline constexpr int kPackageObjectDepth = 32;
// Objects made for all assets together: copies of assets and the objects components clone at run time
// count too.
inline constexpr size_t kPackageObjects = 10000;
inline constexpr size_t kPackageListLength = 4096;
inline constexpr int kPictureSide = 8192;
// Decoded pixels of all pictures of a package together (four bytes each once decoded).
inline constexpr uint64_t kPackagePixels = 32ull << 20;
// Bytes that field data takes once read (keys, curves, list entries, texts), copies of assets included.
inline constexpr uint64_t kPackageFieldBytes = 64ull << 20;
inline constexpr size_t kPackageTextBytes = 64 * 1024;

// The content server (`senvale serve`).
inline constexpr size_t kRequestLineBytes = 8192;
inline constexpr size_t kRequestHeaderCount = 100;
inline constexpr size_t kRequestHeaderBytes = 64 * 1024;
inline constexpr size_t kServerConnections = 512;
inline constexpr double kServerIdleSeconds = 5;        // a kept-alive connection waiting for its next request
inline constexpr double kServerHeaderSeconds = 10;     // a request's head, from its first byte to its last
inline constexpr double kServerWriteStallSeconds = 30; // an answer that the client does not take
// After refusing a request that is still arriving, its rest is read and dropped for at most this long and
// this much before the connection is closed.
inline constexpr double kServerLingerSeconds = 2;
inline constexpr size_t kServerLingerBytes = 1 << 20;

// Clickable text.
inline constexpr size_t kMatchedTextBytes = 1 << 20; // text beyond it is shown but not searched for links
inline constexpr size_t kMatchesPerPattern = 100000;
inline constexpr double kBacktrackingMatchSeconds = 0.025; // patterns only a backtracking engine can take

// A sound file standing in for the microphone.
inline constexpr double kMicFileSeconds = 600;

} // namespace Tovrel::Senvale::Platform::Budgets
