// What the end-to-end tests know of the program itself: the window it opens, the picture a
// click leaves (from tools/scene-dump), and what the error fixture draws and says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Image.h"
#include "ProgramWindow.h"

namespace e2e {

using boxes::kButtonFace;
using boxes::kClientHeight;
using boxes::kClientWidth;

// The scene as tools/scene-dump writes it (runs it and parses "x y rrggbb" lines; throws
// std::runtime_error when it fails or a line is malformed).
std::vector<TSceneWrite> LoadSceneDump(const std::string& sceneDumpPath);
// LoadSceneDump, run once per tool and kept for the rest of the test program.
const std::vector<TSceneWrite>& SceneDump(const std::string& sceneDumpPath);

// What the error fixture (tests/fixtures) says when its click fails, under the application title
// of its program file (BoxesFixture, BoxesFixture.exe), and what that click has drawn by then: a
// face over x 100..200 and y 100..150, black on its bounds, green inside.
inline constexpr const char* kFixtureMessage = "Floating point division by zero.";
inline constexpr const char* kFixtureTitle = "Boxesfixture";
void DrawFixtureFace(TImage& image);

}  // namespace e2e
