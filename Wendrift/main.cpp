#include "shell/AppLaunch.h"
#include "store/Store.h"

int main(int argc, char** argv) {
  Wendrift::Store::ignoreFileSizeSignal();
  return Wendrift::runApplication(argc, argv);
}
