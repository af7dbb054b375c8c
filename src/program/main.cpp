#include "program/run.h"

int main(int argc, char** argv) { return tessaril::program::run(argc, argv); }
