// PLACEHOLDER until the chip models land: delete when implementing.
#include "vdrive/flash_chip.h"
namespace vdrive {
ChipModel MakeChip(const std::string&, const std::vector<uint8_t>&, const ChipEnv&, std::string* error) {
  if (error) *error = "chips not modelled yet";
  return {};
}
std::vector<ChipListing> ListChips() { return {}; }
}  // namespace vdrive
