#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/Base64.h"
#include "foundation/LittleEndian.h"
#include "foundation/UString.h"
#include "foundation/zqList.h"

namespace {

using NameList = zqList<UString>;

NameList::Node* AddAll(NameList& list, std::initializer_list<const char*> names) {
  NameList::Node* last = nullptr;
  for (const char* name : names) last = list.Add(UString(name));
  return last;
}

// The elements walked forward, checked against a backward walk so that
// both link directions and the head/tail ends agree.
std::vector<std::string> Forward(const NameList& list) {
  std::vector<std::string> forward;
  const NameList::Node* previous = nullptr;
  for (const NameList::Node* n = list.head; n != nullptr; n = n->next) {
    EXPECT_EQ(n->previous, previous);
    forward.emplace_back(n->element.Text());
    previous = n;
  }
  EXPECT_EQ(list.tail, previous);
  std::vector<std::string> backward;
  for (const NameList::Node* n = list.tail; n != nullptr; n = n->previous) backward.emplace_back(n->element.Text());
  EXPECT_EQ(std::vector<std::string>(backward.rbegin(), backward.rend()), forward);
  return forward;
}

// ------------------------------------------------------------ zqList

TEST(ZqList, TakeFirst) {
  NameList list;
  AddAll(list, {"a", "b", "c"});
  UString out;
  ASSERT_EQ(list.TakeFirst(out), 1);
  EXPECT_STREQ(out.Text(), "a");
  EXPECT_EQ(Forward(list), (std::vector<std::string>{"b", "c"}));
  ASSERT_EQ(list.TakeFirst(out), 1);
  EXPECT_STREQ(out.Text(), "b");
  EXPECT_EQ(Forward(list), (std::vector<std::string>{"c"}));
  ASSERT_EQ(list.TakeFirst(out), 1);
  EXPECT_STREQ(out.Text(), "c");
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.tail, nullptr);

  out = "unchanged";
  EXPECT_EQ(list.TakeFirst(out), 0);
  EXPECT_STREQ(out.Text(), "unchanged");
}

TEST(ZqList, AddAndTakeFirstIsFirstInFirstOut) {
  NameList queue;
  AddAll(queue, {"dir1", "dir2"});
  UString out;
  queue.TakeFirst(out);
  AddAll(queue, {"dir1/sub"});
  std::vector<std::string> order{out.Text()};
  while (queue.TakeFirst(out)) order.emplace_back(out.Text());
  EXPECT_EQ(order, (std::vector<std::string>{"dir1", "dir2", "dir1/sub"}));
}

TEST(ZqList, ElementsAreOwnedCopies) {
  NameList list;
  UString name("original");
  list.Add(name);
  name = "changed";
  EXPECT_STREQ(list.head->element.Text(), "original");
}

struct RemoveCase {
  int index;  // node to remove from a, b, c
  std::vector<std::string> remaining;
};

void PrintTo(const RemoveCase& c, std::ostream* os) { *os << "node " << c.index << " of a, b, c"; }

class ZqListRemove : public testing::TestWithParam<RemoveCase> {};

TEST_P(ZqListRemove, UnlinksWithoutDeleting) {
  NameList list;
  AddAll(list, {"a", "b", "c"});
  NameList::Node* node = list.head;
  for (int i = 0; i < GetParam().index; ++i) node = node->next;
  list.Remove(node);
  EXPECT_EQ(Forward(list), GetParam().remaining);
  EXPECT_EQ(node->next, nullptr);
  EXPECT_EQ(node->previous, nullptr);
  delete node;  // Remove left the node to the caller
}

INSTANTIATE_TEST_SUITE_P(Cases, ZqListRemove,
                         testing::Values(RemoveCase{0, {"b", "c"}},  //
                                         RemoveCase{1, {"a", "c"}},  //
                                         RemoveCase{2, {"a", "b"}}));

TEST(ZqList, RemoveOnlyNodeEmptiesList) {
  NameList list;
  NameList::Node* only = AddAll(list, {"only"});
  list.Remove(only);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  EXPECT_TRUE(list.IsEmpty());
  delete only;

  list.Remove(nullptr);  // empty list, null node: left alone
  EXPECT_TRUE(list.IsEmpty());
}

TEST(ZqList, InsertAfterMiddleTailAndIntoEmpty) {
  NameList list;
  auto* first = new NameList::Node{UString("a"), nullptr, nullptr};
  list.InsertAfter(nullptr, first);
  EXPECT_EQ(Forward(list), (std::vector<std::string>{"a"}));
  list.InsertAfter(first, new NameList::Node{UString("c"), nullptr, nullptr});
  list.InsertAfter(first, new NameList::Node{UString("b"), nullptr, nullptr});
  list.InsertAfter(list.tail, new NameList::Node{UString("d"), nullptr, nullptr});
  EXPECT_EQ(Forward(list), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(ZqList, ClearListEmptiesAndListStaysUsable) {
  NameList list;
  AddAll(list, {"a", "b", "c"});
  list.ClearList();
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  AddAll(list, {"d"});
  EXPECT_EQ(Forward(list), (std::vector<std::string>{"d"}));
}

// ------------------------------------------------------------ LittleEndian

TEST(LittleEndian, StoresLeastSignificantByteFirst) {
  LittleEndian32 v = 16909060u;  // 0x01020304
  const uint8_t expected32[4] = {0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(std::memcmp(&v, expected32, 4), 0);

  LittleEndian64 w = 0x0102030405060708ull;
  const uint8_t expected64[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(std::memcmp(&w, expected64, 8), 0);
}

TEST(LittleEndian, ReadsRecordsCopiedFromBytes) {
  struct Header {
    LittleEndian32 format;
    LittleEndian64 size;
  } header;
  // The field types have no padding or alignment of their own, so a record
  // maps byte for byte onto the file.
  static_assert(sizeof(Header) == 12);
  const uint8_t raw[12] = {0x3E, 0xE3, 0x1E, 0x00, 0xFF, 0, 0, 0, 0, 0, 0, 0x80};
  std::memcpy(&header, raw, sizeof raw);
  EXPECT_EQ(header.format, 2024254u);
  EXPECT_EQ(header.size, 0x80000000000000FFull);
  const uint32_t asInt = header.format;
  EXPECT_EQ(asInt, 2024254u);
}

TEST(LittleEndian, EqualityComparesAsUnsigned) {
  LittleEndian32 five = 5u;
  EXPECT_TRUE(five != uint64_t{0x100000005ull});  // no truncation of wider values
  EXPECT_FALSE(five == uint64_t{0x100000005ull});
  EXPECT_TRUE(five == 5);
  EXPECT_TRUE(5 == five);
  EXPECT_TRUE(five == uint8_t{5});
  EXPECT_TRUE(five != int16_t{4});
  EXPECT_TRUE(five != -1);

  LittleEndian32 all = 0xFFFFFFFFu;
  EXPECT_TRUE(all == -1);
  EXPECT_TRUE(-1 == all);
  EXPECT_FALSE(all == int64_t{-1});  // widened to 64 bits first

  LittleEndian64 big = 0x8000000000000000ull;
  EXPECT_TRUE(big == INT64_MIN);
  EXPECT_TRUE(big != 0);
}

// ------------------------------------------------------------ DecodeBase64

struct Base64Case {
  const char* text;
  std::string expected;
};

void PrintTo(const Base64Case& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class DecodeBase64Cases : public testing::TestWithParam<Base64Case> {};

TEST_P(DecodeBase64Cases, DecodesAndTerminates) {
  const Base64Case& c = GetParam();
  uint8_t out[64];
  std::memset(out, 0xEE, sizeof out);
  const uint32_t n = DecodeBase64(c.text, out);
  ASSERT_EQ(n, c.expected.size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.expected);
  EXPECT_EQ(out[n], 0);
  EXPECT_EQ(out[n + 1], 0xEE);  // nothing written past the zero byte
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeBase64Cases,
    testing::Values(Base64Case{"YWJj", "abc"},                                  //
                    Base64Case{"YWI=", "ab"},                                   //
                    Base64Case{"YQ==", "a"},                                    //
                    Base64Case{"YW", "a"},                                      //
                    Base64Case{"Y", ""},                                        //
                    Base64Case{"", ""},                                         //
                    Base64Case{"YW Jj", "abc"},                                 //
                    Base64Case{"YWJj\r\nZGVm", "abcdef"},                       //
                    Base64Case{"+/+/", std::string("\xFB\xFF\xBF", 3)},         //
                    Base64Case{"AAAA", std::string("\0\0\0", 3)},               //
                    Base64Case{"SsO2cmcgTcO8bGxlcg==", "J\xC3\xB6rg M\xC3\xBCller"}));

}  // namespace
