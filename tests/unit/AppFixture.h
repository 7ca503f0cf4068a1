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
        clicks = 0;
        lastSender = nullptr;
        application.Initialize();
        application.CreateForm(Form1);
        // CreateForm throws rather than leave Form1 empty; what it may get wrong quietly is whose
        // main form it is and whether the window exists.
        ASSERT_EQ(application.MainForm(), Form1);
        ASSERT_TRUE(backend.Windows().contains(Form1->Handle()));
    }

    // A click handler for pb1 that counts its clicks and keeps the last sender.
    static inline int clicks = 0;
    static inline forms::TObject* lastSender = nullptr;
    static void CountClick(forms::TForm&, forms::TObject* sender) {
        ++clicks;
        lastSender = sender;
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
    static TPicture FinalPicture(const std::vector<forms::null::TNullBackend::TPixelWrite>& writes) {
        TPicture picture;
        for (const auto& w : writes) picture[{w.X, w.Y}] = w.Color;
        return picture;
    }

    forms::null::TNullBackend backend;
    forms::TApplication application{backend};
};
