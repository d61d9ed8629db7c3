#pragma once

namespace Tovrel::Senvale::Platform {

// What a tracker may be tuned by; each part of it reads the ones it needs.
struct TrackerSettings {
    int foundAfterFrames = 2; // consistent frames before a target is reported found
    int lostAfterFrames = 3;  // missed frames before a found target is reported lost
    int detectInterval = 5;   // while some target is tracked, look for the others every k-th frame
    int refineInterval = 5;   // re-anchor tracked points on the target image every k-th tracked frame
    bool trackBetweenDetections = true; // false: search on every frame (for comparison)
    int searchFeatures = 500;           // features of the coarse search over the half-size frame
    int tileFeatures = 600; // features of the full-size search over one tile of the frame (small targets)
    int targetLevelFeatures = 120; // features per level of a target's pyramid, at the target's full size
    int smallestTarget = 60;       // shorter side, camera pixels, of the smallest target to be recognised
    int targetWorkingSize = 512;   // longer side of a target image as the tracker keeps it
    float ratio = 0.8f;
    int minInliers = 15;
    int maxTrackPoints = 60;
    double minAppearance = 0.35; // correlation of the tracked region with the target image
    bool smoothing = true;
    double smoothingMinCutoff = 0.5; // Hz, while still
    double smoothingBeta = 0.8;      // cutoff added per px/s of motion
    double smoothingSpeedCutoff = 8; // Hz; how quickly the filter notices that the target moves
};

} // namespace Tovrel::Senvale::Platform
