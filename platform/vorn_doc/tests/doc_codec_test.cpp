// The binary form of changes and the record framing: round trips, and clear refusals of damaged or
// malformed bytes.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "doc_test_support.h"
#include "frame.h"
#include "vorn_doc/doc.h"

namespace vorn_ui::doc {
namespace {

using testing::actor_of;

// A change using every operation, several actors and the extremes of the integer scalars.
Change sample_change()
{
    // Actor 7 writes the change. Its deps name actor 7's own seq 2 and actor 8's seq 9, and its
    // ops refer to actors 8 and 9, so the encoded actor table holds three entries.
    Change change;
    change.actor = actor_of(7);
    change.seq = 3;
    change.start_op = 300;
    change.deps = {{actor_of(7), 2}, {actor_of(8), 9}};
    // Each object is named by an OpId that belongs to another actor, so every object reference
    // must carry both a counter and an actor.
    const ObjId map = ObjId::from_op(OpId {5, actor_of(8)});
    const ObjId list = ObjId::from_op(OpId {6, actor_of(8)});
    const ObjId text = ObjId::from_op(OpId {7, actor_of(9)});
    // Sets only the action and the target object. Each op below then fills in just the fields its
    // action uses.
    const auto op = [](OpAction action, ObjId obj) {
        Op out;
        out.action = action;
        out.obj = obj;
        return out;
    };
    Op put = op(OpAction::Put, ObjId::root());
    put.key = "name";
    // A two-byte UTF-8 sequence in a string value, so the value must keep bytes beyond ASCII
    // exactly.
    put.value = "caf\xC3\xA9";
    Op put_min = op(OpAction::Put, map);
    put_min.key = "min";
    // The lowest int64 here and the highest uint64 next check that both integer kinds keep their
    // full range and stay distinct types.
    put_min.value = std::numeric_limits<std::int64_t>::min();
    Op put_max = op(OpAction::Put, map);
    put_max.key = "max";
    put_max.value = std::numeric_limits<std::uint64_t>::max();
    Op put_true = op(OpAction::Put, map);
    // An empty key together with a boolean value; the round trip must keep both exactly.
    put_true.key = "";
    put_true.value = true;
    Op make = op(OpAction::MakeObject, map);
    make.key = "editor";
    make.kind = ObjKind::Text;
    Op del = op(OpAction::DeleteKey, map);
    del.key = "gone";
    Op insert = op(OpAction::Insert, list);
    insert.value = std::int64_t {-1};
    Op insert_object = op(OpAction::InsertObject, list);
    // The element counter 299 lies below this change's start_op of 300, so the op refers to an
    // earlier op of actor 8.
    insert_object.elem = OpId {299, actor_of(8)};
    insert_object.kind = ObjKind::Map;
    Op insert_text = op(OpAction::InsertText, text);
    insert_text.elem = OpId {12, actor_of(9)};
    // Text that ends in a four-byte sequence. The malformed cases below show that an inserted text
    // must be valid UTF-8 and must not be empty.
    insert_text.text = "a\xF0\x9F\x98\x80";
    Op remove = op(OpAction::Remove, text);
    remove.elem = OpId {13, actor_of(9)};
    // Ten ops in a fixed order. The malformed cases rely on index 8 being the InsertText op.
    change.ops = {put, put_min, put_max, put_true, make, del, insert, insert_object, insert_text, remove};
    return change;
}

// The sample is encoded and decoded again; the decoded change must compare equal to the original
// in every field, including the order of the ops.
TEST(DocCodec, ChangesSurviveTheRoundTrip)
{
    const Change change = sample_change();
    const std::string bytes = encode_change(change);
    const auto decoded = decode_change(bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, change);
}

TEST(DocCodec, EveryTruncationIsRefused)
{
    const std::string bytes = encode_change(sample_change());
    // Every proper prefix must be refused, from zero bytes up to one byte short. So a cut that
    // happens to fall on a field boundary must still fail.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        const auto decoded = decode_change(std::string_view(bytes).substr(0, length));
        EXPECT_FALSE(decoded) << "prefix of " << length << " bytes decoded";
    }
}

TEST(DocCodec, MalformedChangesAreRefusedWithTheReason)
{
    const std::string valid = encode_change(sample_change());
    Change bad_text = sample_change();
    // Keeps only the InsertText op and ends its text with a lead byte that has no continuation
    // byte.
    bad_text.ops = {bad_text.ops[8]};
    bad_text.ops[0].text = "a\xC3";
    Change empty_text = sample_change();
    empty_text.ops = {empty_text.ops[8]};
    empty_text.ops[0].text = "";
    Change zero_seq = sample_change();
    zero_seq.seq = 0;
    Change overflowing = sample_change();
    // Ten ops counted from max - 3 run past the end of the uint64 counter range, so the decoder
    // must report an overflow.
    overflowing.start_op = std::numeric_limits<std::uint64_t>::max() - 3;

    // Byte 1 is the actor count, bytes 2..17 the first actor: the count 9 names more actors than follow.
    std::string too_many_actors = valid;
    // The message part for this case is empty, which matches any error, so only the refusal itself
    // is checked.
    too_many_actors[1] = 9;
    // Keeps the version byte and follows it with a five-byte varint count that is far larger than
    // the bytes that remain.
    std::string huge_count = valid.substr(0, 1) + std::string("\xFF\xFF\xFF\xFF\x0F", 5);
    // Eleven bytes that each set only the continuation bit, so the varint never ends within 64
    // bits.
    std::string long_varint = valid.substr(0, 1) + std::string(11, '\x80');

    const struct {
        const char* name;
        std::string bytes;
        const char* message_part;
    } cases[] = {
        {"empty", "", "truncated"},
        {"unknown version", "\x02" + valid.substr(1), "version"},
        {"trailing byte", valid + "x", "trailing"},
        {"actor count past the data", too_many_actors, ""},
        {"count larger than the data", huge_count, "exceeds the data"},
        {"varint longer than 64 bits", long_varint, "64 bits"},
        {"text cut inside a character", encode_change(bad_text), "UTF-8"},
        {"empty text insert", encode_change(empty_text), "empty"},
        {"sequence number 0", encode_change(zero_seq), "start at 1"},
        {"counters overflowing", encode_change(overflowing), "overflow"},
    };
    // Each refusal must give its reason: the error text must contain the part of the message the
    // case expects.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode_change(c.bytes);
        ASSERT_FALSE(decoded);
        EXPECT_NE(decoded.error().find(c.message_part), std::string::npos) << decoded.error();
    }
}

TEST(DocCodec, ScanSeparatesIntactRecordsDamageAndTail)
{
    std::string three;
    std::vector<std::size_t> starts;
    // Three framed records placed back to back. starts keeps each record's offset, so damage can
    // be aimed inside one record.
    for (const char* payload : {"first", "second record", "third"}) {
        starts.push_back(three.size());
        detail::append_record(three, payload);
    }
    // Flips the low bit of one byte in a copy, so the shared three-record buffer stays intact for
    // every case.
    const auto flip = [](std::string bytes, std::size_t at) {
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        return bytes;
    };

    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> payloads;
        std::size_t damaged_ranges;
        std::size_t tail;
    };
    // Damage that is followed by an intact record counts as one damaged range. A cut or damage in
    // the last record becomes tail instead. For example, starts[2] + 5 keeps five bytes of the
    // third record, so tail is 5.
    const std::vector<Case> cases = {
        {"intact", three, {"first", "second record", "third"}, 0, 0},
        {"flipped payload byte", flip(three, starts[1] + 14), {"first", "third"}, 1, 0},
        {"flipped length byte", flip(three, starts[1] + 4), {"first", "third"}, 1, 0},
        {"flipped magic byte", flip(three, starts[1]), {"first", "third"}, 1, 0},
        {"torn last record", three.substr(0, starts[2] + 5), {"first", "second record"}, 0, 5},
        {"garbage in between", three.substr(0, starts[1]) + "garbage" + three.substr(starts[1]),
            {"first", "second record", "third"}, 1, 0},
        {"garbage at the end", three + "junk", {"first", "second record", "third"}, 0, 4},
        {"flipped last record", flip(three, three.size() - 1), {"first", "second record"}, 0,
            three.size() - starts[2]},
        {"nothing", "", {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const detail::ScanResult scan = detail::scan_records(c.bytes);
        EXPECT_EQ(std::vector<std::string>(scan.payloads.begin(), scan.payloads.end()), c.payloads);
        EXPECT_EQ(scan.damaged.size(), c.damaged_ranges);
        EXPECT_EQ(scan.tail, c.tail);
        // Every byte of the input is accounted for, either as consumed (records and damaged
        // ranges) or as tail.
        EXPECT_EQ(scan.consumed + scan.tail, c.bytes.size());
    }
}

} // namespace
} // namespace vorn_ui::doc
