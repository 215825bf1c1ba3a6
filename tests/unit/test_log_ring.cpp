// The log ring's arithmetic: whatever the sizes, a reader that walks from
// first_msg to write_pos sees exactly the newest messages, each whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zl.h"
#include "logging/log_ring.h"

namespace {

struct TestRing {
	std::vector<char> segment;
	log_ring_header *header;

	explicit TestRing(int data_size) : segment(sizeof(log_ring_header) + data_size + 4, '\x55')
	{
		header = (log_ring_header *)segment.data();
		*header = {data_size, 0, 0};
	}

	void store(const std::string &text) { log_ring_store(header, text.c_str(), text.size()); }

	// What logread prints: the texts from first_msg to write_pos, one after another.
	std::string read() const
	{
		const char *data = (const char *)(header + 1);
		std::string out;
		int32_t pos = header->first_msg;
		for (int steps = 0; pos != header->write_pos; ++steps) {
			if (steps > header->data_size)
				return "<reader lost>";
			size_t n = strnlen(data + pos, header->data_size - pos);
			out.append(data + pos, n);
			pos += n + 1;
			if (pos >= header->data_size)
				pos = 0;
		}
		return out;
	}
};

// Deterministic lengths that make every kind of wrap happen many times.
unsigned next_random(unsigned &state)
{
	state = state * 1103515245u + 12345u;
	return state >> 16;
}

} // namespace

TEST(LogRing, ReaderSeesTheNewestMessagesWhole)
{
	for (int size = 8; size <= 96; ++size) {
		TestRing ring(size);
		std::vector<std::string> sent;
		unsigned state = size;
		int max_len = size / 3;
		for (int i = 0; i < 3000; ++i) {
			std::string text = std::to_string(i % 10) + std::string(next_random(state) % max_len, 'a' + i % 26);
			text.resize(std::min<size_t>(text.size(), max_len));
			ring.store(text);
			sent.push_back(text);

			ASSERT_GE(ring.header->first_msg, 0);
			ASSERT_LT(ring.header->first_msg, size) << "size " << size << " after " << i;
			ASSERT_GT(ring.header->write_pos, 0);
			ASSERT_LT(ring.header->write_pos, size);
			ASSERT_NE(ring.header->first_msg, ring.header->write_pos) << "full ring reads empty, size " << size;

			// The output must be the concatenation of the last k texts, k >= 1,
			// and no more room may be wasted than one dropped text and its NULs.
			std::string out = ring.read();
			std::string expected;
			size_t used = 0;
			bool matched = false;
			for (size_t k = 1; k <= sent.size(); ++k) {
				const std::string &t = sent[sent.size() - k];
				expected = t + expected;
				used += t.size() + 1;
				if (expected == out) {
					matched = true;
					if (k < sent.size()) {
						EXPECT_GE(used + max_len + 3, (size_t)size) << "size " << size << " after " << i;
					}
					break;
				}
				if (expected.size() > out.size())
					break;
			}
			ASSERT_TRUE(matched) << "size " << size << " after " << i << ": read \"" << out << "\"";
		}
	}
}

TEST(LogRing, OverwritingTheOldestMovesToTheNextWholeMessage)
{
	TestRing ring(16);
	ring.store("aaaa"); // 0..4
	ring.store("bbbb"); // 5..9
	ring.store("cc");   // 10..12
	EXPECT_EQ(ring.read(), "aaaabbbbcc");
	ring.store("dddd"); // wraps: "dd" at 13, NUL at 15, "dd" at 0..2
	EXPECT_EQ(ring.header->write_pos, 3);
	EXPECT_EQ(ring.header->first_msg, 5);
	EXPECT_EQ(ring.read(), "bbbbccdddd");
}

TEST(LogRing, EmptyRingAndTextsTooLongForIt)
{
	TestRing ring(16);
	EXPECT_EQ(ring.read(), "");
	ring.store(std::string(14, 'x'));
	EXPECT_EQ(ring.header->write_pos, 0);
	EXPECT_EQ(ring.read(), "");
	ring.store(std::string(13, 'y'));
	EXPECT_EQ(ring.read(), std::string(13, 'y'));
}
