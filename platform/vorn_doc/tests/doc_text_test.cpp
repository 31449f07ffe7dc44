// Text objects large enough to span many storage chunks: random splice runs checked against a plain
// code point string, and merges of concurrent edits checked against a straightforward element list
// that applies the same insert-after and removal rules one element at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "doc_test_support.h"
#include "vorn_doc/doc.h"

namespace vorn_ui::doc {
namespace {

using testing::actor_of;
using testing::sync;

// Writes each code point as one to four UTF-8 bytes by range: for example 0xE9 gives
// 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
std::string encode(std::u32string_view code_points)
{
    std::string out;
    for (const char32_t c : code_points) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Decodes well-formed UTF-8 (all the tests produce).
std::u32string decode(std::string_view text)
{
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte fixes the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
        // otherwise four.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // 0x7F>>length keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four; for 0xC3 0xA9 that gives 3, then (3<<6)|0x29 = 0xE9.
        char32_t c = length == 1 ? char32_t {lead} : static_cast<char32_t>(lead & (0x7Fu >> length));
        for (std::size_t k = 1; k < length; ++k) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        out += c;
        i += length;
    }
    return out;
}

// Equal texts, or where they first differ (these texts are too long to print whole).
::testing::AssertionResult same_text(const std::string& actual, const std::string& expected)
{
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    // The four-iterator mismatch stops at the shorter text, so when one text is a prefix of the
    // other, at is the shorter length.
    const auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    const auto at = static_cast<std::size_t>(mismatch.first - actual.begin());
    // The excerpt starts up to 20 bytes before the difference and spans 40 bytes; substr trims it
    // at either text's end.
    const std::size_t from = at > 20 ? at - 20 : 0;
    return ::testing::AssertionFailure()
        << "texts of " << actual.size() << " and " << expected.size() << " bytes first differ at byte " << at
        << ": \"" << actual.substr(from, 40) << "\" instead of \"" << expected.substr(from, 40) << "\"";
}

const std::u32string ascii_letters = U"SELECT abc_xyz0129;\n ";
// Besides ASCII these letters take two, three and four UTF-8 bytes, so byte offsets and code point
// positions differ.
const std::u32string mixed_letters = U"Sa \n\u00E9\u00DF\u20AC\u2713\U0001F600\U0001D11E";

std::u32string random_text(std::mt19937& rng, const std::u32string& letters, std::size_t length)
{
    // letters must not be empty, or the distribution's upper bound wraps around.
    std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
    std::u32string out;
    for (std::size_t i = 0; i < length; ++i) {
        out += letters[pick(rng)];
    }
    return out;
}

std::size_t uniform(std::mt19937& rng, std::size_t low, std::size_t high)
{
    return std::uniform_int_distribution<std::size_t>(low, high)(rng);
}

// One random splice: mostly typing and backspacing, now and then a pasted block or a cut selection.
struct Splice {
    std::size_t pos = 0;
    std::size_t removed = 0;
    std::u32string inserted;
};

Splice random_splice(
    std::mt19937& rng, std::size_t length, const std::u32string& letters, std::size_t max_block)
{
    Splice splice;
    splice.pos = uniform(rng, 0, length);
    // Of ten outcomes: paste, cut and replace one each, backspace two, a keystroke five.
    switch (uniform(rng, 0, 9)) {
    case 0: // paste
        splice.inserted = random_text(rng, letters, uniform(rng, 1, max_block));
        break;
    case 1: // cut
        // Capped by what lies after pos, so a cut at the end removes nothing.
        splice.removed = uniform(rng, 0, std::min(length - splice.pos, max_block));
        break;
    case 2: // replace a selection
        splice.removed = uniform(rng, 0, std::min<std::size_t>(length - splice.pos, 40));
        splice.inserted = random_text(rng, letters, uniform(rng, 1, 40));
        break;
    case 3:
    case 4: // backspace
        // Removes the code point at pos, or nothing when pos is the end.
        splice.removed = std::min<std::size_t>(length - splice.pos, 1);
        break;
    default: // a keystroke
        splice.inserted = random_text(rng, letters, 1);
        break;
    }
    return splice;
}

TEST(DocText, SplicesMatchAPlainCodePointString)
{
    struct Case {
        const char* name;
        unsigned seed;
        std::size_t initial;
        std::size_t steps;
        const std::u32string* letters;
        std::size_t max_block;
        // Read the text back every this many splices (0: only at the end), so both the patched and
        // the rebuilt text are checked.
        std::size_t read_every;
    };
    const Case cases[] = {
        {"empty start, short text", 1, 0, 400, &ascii_letters, 8, 1},
        {"one chunk's worth, read after every splice", 2, 900, 600, &ascii_letters, 30, 1},
        {"many chunks, multi-byte, read after every splice", 3, 6000, 800, &mixed_letters, 300, 1},
        {"many chunks, multi-byte, read now and then", 4, 6000, 800, &mixed_letters, 300, 37},
        {"many chunks, read only at the end", 5, 6000, 800, &mixed_letters, 300, 0},
        {"large pastes that split into several chunks", 6, 3000, 200, &mixed_letters, 5000, 3},
        {"cut down to nothing and grown again", 7, 2500, 600, &ascii_letters, 2500, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(c.seed);
        Document doc(actor_of(1));
        const ObjId text = *doc.put_object(ObjId::root(), "sql", ObjKind::Text);
        // model is the expected text in code points, changed by the same splices as the document.
        std::u32string model = random_text(rng, *c.letters, c.initial);
        ASSERT_TRUE(doc.splice_text(text, 0, 0, encode(model)));
        doc.commit();
        for (std::size_t step = 1; step <= c.steps; ++step) {
            const Splice splice = random_splice(rng, model.size(), *c.letters, c.max_block);
            ASSERT_TRUE(doc.splice_text(text, splice.pos, splice.removed, encode(splice.inserted)));
            // Positions and counts are code points here as in splice_text, so replace mirrors the
            // splice.
            model.replace(splice.pos, splice.removed, splice.inserted);
            // About one splice in four commits, so many changes hold several splices.
            if (uniform(rng, 0, 3) == 0) {
                doc.commit();
            }
            // length counts code points, matching the model's size.
            ASSERT_EQ(doc.length(text), model.size()) << "after splice " << step;
            if (c.read_every != 0 && step % c.read_every == 0) {
                ASSERT_TRUE(same_text(doc.text(text), encode(model))) << "after splice " << step;
            }
        }
        doc.commit();
        EXPECT_TRUE(same_text(doc.text(text), encode(model)));
        // A fresh document built from the history, element by element, holds the same text.
        auto loaded = Document::load(doc.save());
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(same_text(loaded->text(text), encode(model)));
        // Splicing past the end is still refused and changes nothing.
        EXPECT_FALSE(doc.splice_text(text, model.size(), 1, "x"));
        EXPECT_FALSE(doc.splice_text(text, model.size() + 1, 0, "x"));
        EXPECT_TRUE(same_text(doc.text(text), encode(model)));
    }
}

// The text of one object as the plain insert-after rule gives it: each insert goes right after the
// element it names, past every element with a higher id already there; removal hides.
class ReferenceText {
public:
    explicit ReferenceText(ObjId obj)
        : m_obj(obj)
    { }

    // Gives ids as the document does: a change's ops count up from start_op, an insert of n code
    // points takes n ids, any other op one.
    void apply(const Change& change)
    {
        std::uint64_t counter = change.start_op;
        for (const Op& op : change.ops) {
            const std::u32string code_points = decode(op.text);
            if (op.obj == m_obj && op.action == OpAction::InsertText) {
                std::size_t at = 0;
                // A zero counter names the start of the text, so the run goes first.
                if (op.elem.counter != 0) {
                    const auto after = position_of(op.elem);
                    ASSERT_TRUE(after) << "an insert names a missing element";
                    at = *after + 1;
                }
                const OpId first {counter, change.actor};
                // Steps past elements with higher ids, so of inserts after one element, the one
                // with the higher id comes first.
                while (at < m_elems.size() && m_elems[at].id > first) {
                    ++at;
                }
                std::vector<Elem> run;
                for (std::size_t i = 0; i < code_points.size(); ++i) {
                    // A run's elements take consecutive counters from its first id.
                    run.push_back(Elem {OpId {counter + i, change.actor}, code_points[i], true});
                }
                m_elems.insert(m_elems.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
            } else if (op.obj == m_obj && op.action == OpAction::Remove) {
                const auto removed = position_of(op.elem);
                ASSERT_TRUE(removed) << "a removal names a missing element";
                // Removed elements stay as hidden placeholders, so later inserts that name them
                // still find their place.
                m_elems[*removed].visible = false;
            }
            // The counter advances for ops on every object, keeping ids aligned with the
            // document's.
            counter += op.action == OpAction::InsertText ? code_points.size() : 1;
        }
    }

    std::string text() const
    {
        std::u32string out;
        for (const Elem& elem : m_elems) {
            if (elem.visible) {
                out += elem.code_point;
            }
        }
        return encode(out);
    }

private:
    struct Elem {
        OpId id;
        char32_t code_point;
        bool visible;
    };

    // Searches on from the last element found: the removals of one cut come one after the other.
    std::optional<std::size_t> position_of(const OpId& id)
    {
        // Scans from the last hit and wraps, so consecutive removals find each element at once; an
        // empty list returns nothing.
        for (std::size_t k = 0; k < m_elems.size(); ++k) {
            const std::size_t i = (m_last + k) % m_elems.size();
            if (m_elems[i].id == id) {
                m_last = i;
                return i;
            }
        }
        return std::nullopt;
    }

    ObjId m_obj;
    std::vector<Elem> m_elems;
    std::size_t m_last = 0;
};

TEST(DocText, ConcurrentEditsMergeAsTheInsertAfterRuleSays)
{
    struct Case {
        const char* name;
        unsigned seed;
        std::size_t actors;
        std::size_t initial;
        std::size_t rounds;
        const std::u32string* letters;
        std::size_t max_block;
        // Each actor edits near one spot (typing at the same place as the others) or anywhere.
        bool same_spot;
    };
    const Case cases[] = {
        {"two actors, anywhere, multi-byte", 11, 2, 4000, 40, &mixed_letters, 200, false},
        {"three actors typing at one spot", 12, 3, 3000, 40, &ascii_letters, 20, true},
        {"three actors, large pastes across chunks", 13, 3, 2000, 25, &mixed_letters, 3000, false},
        {"two actors on a short text", 14, 2, 10, 60, &mixed_letters, 5, true},
        // Concurrent pastes at one place: a later insert there skips runs that span several chunks.
        {"three actors pasting large blocks at one spot", 15, 3, 2000, 15, &mixed_letters, 3000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(c.seed);
        std::vector<Document> docs;
        for (std::size_t i = 0; i < c.actors; ++i) {
            docs.emplace_back(actor_of(static_cast<std::uint8_t>(i + 1)));
        }
        const ObjId text = *docs[0].put_object(ObjId::root(), "sql", ObjKind::Text);
        ASSERT_TRUE(docs[0].splice_text(text, 0, 0, encode(random_text(rng, *c.letters, c.initial))));
        docs[0].commit();
        for (std::size_t i = 1; i < c.actors; ++i) {
            sync(docs[0], docs[i]);
        }
        // In same-spot cases every actor splices at the middle of the initial text, or at the end
        // if shorter.
        const std::size_t spot = c.initial / 2;
        // What each actor's text must be: its own splices applied to what it last merged.
        std::vector<std::u32string> models(c.actors, decode(docs[0].text(text)));

        for (std::size_t round = 0; round < c.rounds; ++round) {
            for (std::size_t a = 0; a < c.actors; ++a) {
                Document& doc = docs[a];
                const std::size_t edits = uniform(rng, 1, 6);
                for (std::size_t e = 0; e < edits; ++e) {
                    Splice splice = random_splice(rng, models[a].size(), *c.letters, c.max_block);
                    if (c.same_spot) {
                        splice.pos = std::min(spot, models[a].size());
                        // removed is capped again because pos was moved after random_splice chose
                        // it.
                        splice.removed = std::min(splice.removed, models[a].size() - splice.pos);
                    }
                    ASSERT_TRUE(doc.splice_text(text, splice.pos, splice.removed, encode(splice.inserted)));
                    models[a].replace(splice.pos, splice.removed, splice.inserted);
                    ASSERT_EQ(doc.length(text), models[a].size());
                    if (uniform(rng, 0, 2) == 0) {
                        ASSERT_TRUE(same_text(doc.text(text), encode(models[a])));
                    }
                    doc.commit();
                }
            }
            // Deliver what one actor lacks from another, in both directions now and then.
            const std::size_t from = uniform(rng, 0, c.actors - 1);
            // Adding 1 to actors-1 before the modulo guarantees to differs from from.
            const std::size_t to = (from + uniform(rng, 1, c.actors - 1)) % c.actors;
            ASSERT_TRUE(sync(docs[from], docs[to]).rejected.empty());
            if (uniform(rng, 0, 1) == 0) {
                ASSERT_TRUE(sync(docs[to], docs[from]).rejected.empty());
                // After a merge an actor's text includes others' edits, so its model is reread
                // from the document.
                models[from] = decode(docs[from].text(text));
            }
            models[to] = decode(docs[to].text(text));
            ASSERT_EQ(models[to].size(), docs[to].length(text));
        }
        // Everything is gathered into docs[0] first, then handed out, so every actor ends with all
        // changes.
        for (std::size_t i = 1; i < c.actors; ++i) {
            sync(docs[i], docs[0]);
        }
        for (std::size_t i = 1; i < c.actors; ++i) {
            sync(docs[0], docs[i]);
        }

        ReferenceText reference(text);
        // apply fails if an op names an element not yet placed, so the reference relies on
        // changes() listing each change after those it builds on.
        for (const Change& change : docs[0].changes()) {
            reference.apply(change);
        }
        const std::string expected = reference.text();
        for (std::size_t i = 0; i < c.actors; ++i) {
            SCOPED_TRACE("actor " + std::to_string(i + 1));
            EXPECT_EQ(docs[i].heads(), docs[0].heads());
            EXPECT_TRUE(same_text(docs[i].text(text), expected));
            // Length in code points must match the reference text decoded.
            EXPECT_EQ(docs[i].length(text), decode(expected).size());
        }
    }
}

} // namespace
} // namespace vorn_ui::doc
