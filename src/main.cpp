// zarv: syncs a PVR installation with its TV-listing and recording service.
#include "base/result_code.h"
#include "front/driver.h"

int main(int argc, char** argv) {
  return ExitStatusFor(RunZarv(argc, argv));
}
