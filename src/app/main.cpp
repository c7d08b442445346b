// Pinchpic: makes a reduced copy of one image file.
#include "app/program.h"

int main(int argc, char** argv) {
  return pinchpic::RunProgram(argc, argv);
}
