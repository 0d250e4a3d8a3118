/*
 * Builds the card record; "7" becomes "0007", while more than four characters stay uncut.
 */
#include "zvt/zvt_models.hpp"

namespace vz::zvt {

CardInfo CardInfo::templateCard(std::string cardName, int cardTypeId, std::string last4) {
  if (last4.size() < 4) last4.insert(0, 4 - last4.size(), '0');
  return CardInfo{"5412 **** **** " + last4, std::move(cardName), cardTypeId};
}

}  // namespace vz::zvt
