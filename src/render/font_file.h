#pragma once

#include <string>

namespace typhalor::render {

// Where a face is: a font file and the face's index in it (a collection holds several).
struct FontFile {
    std::string path;
    int faceIndex = 0;
    bool substitute = false;  // another face with the named font's advances
};

}  // namespace typhalor::render
