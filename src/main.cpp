#include "app/run.h"

int main(int argc, char** argv) { return tessaril::app::run(argc, argv); }
