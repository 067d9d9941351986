// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/PairingLink.h"

#include <gtest/gtest.h>

namespace zyno {
namespace {

// Checks the pairing link in both directions: url() writes id, name, key, addrs and port in that
// order, and parse() reads them back or gives nothing. Literal links pin the escaping, and round
// trips pin that parse() undoes it. The key is written in upper case without separators, so a link
// with a dashed key does not come back identical.
const std::string kHostID = "6F1C2A3B-0D4E-4F50-8A61-7B8C9D0E1F23";

TEST(PairingLinkTest, NameWithSpaceAndNoAddresses) {
  const PairingLink link{kHostID, "Studio Mac", "ABCD-EFGH-JKMN-PQRS", {}, 47800};
  EXPECT_EQ(link.url(), "zyno://pair?id=" + kHostID +
                            "&name=Studio%20Mac&key=ABCDEFGHJKMNPQRS&addrs=&port=47800");
}

TEST(PairingLinkTest, AddressesJoinedWithCommas) {
  const PairingLink link{"h", "Mac", "abcd efgh", {"192.168.1.20", "100.101.102.103"}, 50123};
  EXPECT_EQ(link.url(),
            "zyno://pair?id=h&name=Mac&key=ABCDEFGH&addrs=192.168.1.20,100.101.102.103&port=50123");
}

TEST(PairingLinkTest, ValuesArePercentEncodedForAQuery) {
  struct Case {
    std::string value, encoded;
  };
  const Case cases[] = {
      {"a&b=c#d", "a%26b%3Dc%23d"},  // would split or end the query
      {"a+b,c.d:e", "a+b,c.d:e"},    // stay as they are
      {"x y", "x%20y"},
      {"100%", "100%25"},
      {"Ren\xC3\xA9's Mac", "Ren%C3%A9's%20Mac"},  // UTF-8 bytes escaped
      {"fe80::1%en0", "fe80::1%25en0"},
      {"a/b?c@d!$()*;~_-", "a/b?c@d!$()*;~_-"},
      {"[::1]\"<>\\^`{|}", "%5B::1%5D%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {std::string("\x01\x7F", 2), "%01%7F"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percentEncodeQueryValue(c.value), c.encoded) << c.value;
    // Puts the same value into the id, the name and the only address, so all three must be escaped
    // alike; the empty key still leaves its parameter in the link.
    const PairingLink link{c.value, c.value, "", {c.value}, 1};
    const std::string url = link.url();
    EXPECT_EQ(url, "zyno://pair?id=" + c.encoded + "&name=" + c.encoded +
                       "&key=&addrs=" + c.encoded + "&port=1");
  }
}

TEST(PairingLinkTest, ParseReadsBackWhatUrlWrote) {
  // The & in the name would split the query if it were not escaped, and port 0 is the lowest one.
  const PairingLink link{
      kHostID, "Ren\xC3\xA9's Mac & co", "abcd-efgh-jkmn-pqrs", {"192.168.1.20", "fe80::1%en0"}, 0};
  const std::optional<PairingLink> parsed = PairingLink::parse(link.url());
  ASSERT_TRUE(parsed);
  PairingLink expected = link;
  expected.key = "ABCDEFGHJKMNPQRS";
  EXPECT_EQ(*parsed, expected);

  // An empty addrs value must come back as no addresses, not as one empty address. Port 65535 is
  // the highest accepted; 65536 is rejected in the next test.
  const PairingLink empty{"h", "Mac", "", {}, 65535};
  EXPECT_EQ(PairingLink::parse(empty.url()), empty);
}

TEST(PairingLinkTest, ParseRejectsOtherLinks) {
  // Each link departs from a valid one in a single place, so a rejection can only come from that
  // place.
  const char* links[] = {
      "https://pair?id=h&name=n&key=k&addrs=&port=1",
      "zyno://other?id=h&name=n&key=k&addrs=&port=1",
      "zyno://pair?id=h&name=n&key=k&addrs=",  // no port
      "zyno://pair?id=h&name=n&key=k&addrs=&port=65536",
      "zyno://pair?id=h&name=n&key=k&addrs=&port=-1",
      "zyno://pair?id=h&name=n%2&key=k&addrs=&port=1",  // broken escape
      "zyno://pair?id=h&name=n&key=k&port=1",           // no addrs
  };
  for (const char* text : links) {
    EXPECT_FALSE(PairingLink::parse(text)) << text;
  }
}

}  // namespace
}  // namespace zyno
