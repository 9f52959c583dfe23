/*
 * Both helpers append at the end of the body, so the order of the calls is the order of the fields
 * sent.
 */
#include "internal/kolva/bodies.h"

#include "internal/utils/utils.h"

namespace bd::kolva {

void AppendCoinId(packet::Bytes& body, const brisel::Brisel& coin) {
  body.push_back(coin.Denomination);
  const auto sn = utils::ExplodeSn(coin.Sn);
  body.insert(body.end(), sn.begin(), sn.end());
}

void AppendNumber(packet::Bytes& body, const brisel::Number& number) {
  body.insert(body.end(), number.begin(), number.end());
}

}  // namespace bd::kolva
