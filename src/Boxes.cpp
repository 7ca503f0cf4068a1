// The start-up block of Boxes.
#include "Unit1.h"
#include "forms/platform/Platform.h"

// The callback's order matters: Initialize comes first, Form1 is created next, Run comes last.
int main(int argc, char* argv[]) {
    return forms::RunProgram(argc, argv, [] {
        forms::Application->Initialize();
        forms::Application->CreateForm(Form1);
        forms::Application->Run();
    });
}
