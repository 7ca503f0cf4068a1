// A Boxes application on the null backend: Form1 built from the shipped layout.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "Unit1.h"
#include "forms/null/NullBackend.h"

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        application.Initialize();
        application.CreateForm(Form1);
        ASSERT_NE(Form1, nullptr);
    }

    // Resets the depth buffer and sets D = 300 and a plain colour, as the scene does.
    static void PrepareScene(std::int32_t r = 1, std::int32_t g = 2, std::int32_t b = 3) {
        for (auto& column : ZBuffer)
            for (auto& cell : column) cell = ZFar;
        ViewDistance = 300.0;
        FaceR = r;
        FaceG = g;
        FaceB = b;
    }

    using TPicture = std::map<std::pair<std::int32_t, std::int32_t>, forms::TColor>;
    static TPicture FinalPicture(const std::vector<forms::TNullBackend::TPixelWrite>& writes) {
        TPicture picture;
        for (const auto& w : writes) picture[{w.X, w.Y}] = w.Color;
        return picture;
    }

    forms::TNullBackend backend;
    forms::TApplication application{backend};
};
