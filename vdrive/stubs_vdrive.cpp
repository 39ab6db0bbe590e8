// PLACEHOLDER until the drive and chip models land: delete when implementing.
#include "vdrive/faults.h"
#include "vdrive/flash_chip.h"
namespace vdrive {
bool ParseFault(const std::string&, FaultPlan*, std::string* error) {
  if (error) *error = "faults not modelled yet";
  return false;
}
ChipModel MakeChip(const std::string&, const std::vector<uint8_t>&, const ChipEnv&, std::string* error) {
  if (error) *error = "chips not modelled yet";
  return {};
}
std::vector<ChipListing> ListChips() { return {}; }
}  // namespace vdrive
