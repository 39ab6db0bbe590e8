// PLACEHOLDER until the drive model lands: delete when implementing.
#include "vdrive/faults.h"
namespace vdrive {
bool ParseFault(const std::string&, FaultPlan*, std::string* error) {
  if (error) *error = "faults not modelled yet";
  return false;
}
}  // namespace vdrive
