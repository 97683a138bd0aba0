/*
 * Exit codes of codeseer, each naming the stage where a run stopped; 0 means found.
 */
#pragma once

namespace codeseer {

constexpr int kExitFound = 0;
constexpr int kExitNoneFound = 1;
constexpr int kExitNoImagePath = 2;
constexpr int kExitUnreadableFile = 3;
constexpr int kExitUndecodableImage = 4;
constexpr int kExitUnsupportedChannels = 5;

}  // namespace codeseer
