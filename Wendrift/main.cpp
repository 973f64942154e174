#include "shell/AppLaunch.h"

int main(int argc, char** argv) { return Wendrift::runApplication(argc, argv); }
