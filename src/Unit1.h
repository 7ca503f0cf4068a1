// The main form of Boxes: the render state, the drawing routines and the click scene.
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

#include "forms/Forms.h"

namespace boxes {
class TProjectionCache;
}

// The render state the click scene and the drawing routines share, in declaration order.
inline constexpr std::int32_t ZFar = 1234567890;  // depth of an empty pixel, beyond anything drawn
extern std::int32_t ZBuffer[801][601];            // [column][row]: depth of the nearest point so far
extern std::int32_t CurX;
extern std::int32_t CurY;
extern std::int32_t CurZ;
extern std::int32_t ScrX;
extern std::int32_t ScrY;
extern std::int32_t FaceR;  // face colour components: only their low 8 bits count
extern std::int32_t FaceG;
extern std::int32_t FaceB;
extern double ViewDistance;  // the eye is at (0, 0, -ViewDistance)

// The last pixel column and row the depth buffer holds.
inline constexpr std::int32_t LastColumn = std::extent_v<decltype(ZBuffer), 0> - 1;
inline constexpr std::int32_t LastRow = std::extent_v<decltype(ZBuffer), 1> - 1;

class TForm1 : public forms::TForm {
public:
    TForm1();

    forms::TPaintBox* pb1 = nullptr;

    // Published, in the order of the method table.
    // Draws a box: A holds the x, y and z bounds in pairs, each pair in either order.
    void Cube(std::span<const std::int32_t> A);
    // Draws every lattice point of x1..x2 × y1..y2 × z1..z2 that is nearer than what its pixel shows.
    void DrawVerge(std::int32_t x1, std::int32_t x2, std::int32_t y1, std::int32_t y2, std::int32_t z1,
                   std::int32_t z2);
    void pb1Click(forms::TObject* Sender);
};

// The projection tables the face drawing keeps from one click to the next, with room for the
// scene's.
boxes::TProjectionCache& ProjectionCache();

extern const forms::TFormClass TForm1Class;
extern TForm1* Form1;
