// The deflate decoder on crafted streams: every block type, invalid
// codes, broken code trees, long stored blocks, give-back of the bytes
// after a stream, and truncation at every position.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compress/inflate.h"
#include "zl.h"

namespace {

// Bits in deflate order: values least-significant bit first, Huffman
// codes most-significant bit first.
struct bit_writer {
	std::vector<unsigned char> bytes;
	unsigned acc = 0, n = 0;
	bit_writer &bits(unsigned value, unsigned count)
	{
		for (unsigned i = 0; i < count; ++i) {
			acc |= ((value >> i) & 1) << n;
			if (++n == 8)
				flush_byte();
		}
		return *this;
	}
	bit_writer &code(unsigned code, unsigned len)
	{
		for (unsigned i = len; i-- > 0;)
			bits((code >> i) & 1, 1);
		return *this;
	}
	bit_writer &align()
	{
		if (n)
			flush_byte();
		return *this;
	}
	bit_writer &raw(const std::string &s)
	{
		align();
		bytes.insert(bytes.end(), s.begin(), s.end());
		return *this;
	}
	void flush_byte()
	{
		bytes.push_back(acc);
		acc = n = 0;
	}
	std::vector<unsigned char> done()
	{
		align();
		return bytes;
	}
};

// Canonical codes for a list of code lengths (RFC 1951 3.2.2).
std::vector<unsigned> canonical(const std::vector<unsigned> &lens)
{
	unsigned count[16] = {}, next[16] = {};
	for (unsigned l : lens)
		count[l]++;
	count[0] = 0;
	for (unsigned len = 1, code = 0; len < 16; ++len) {
		code = (code + count[len - 1]) << 1;
		next[len] = code;
	}
	std::vector<unsigned> codes(lens.size());
	for (size_t i = 0; i < lens.size(); ++i)
		if (lens[i])
			codes[i] = next[lens[i]]++;
	return codes;
}

// Fixed code of a literal/length symbol.
void fixed_symbol(bit_writer &w, unsigned sym)
{
	if (sym < 144)
		w.code(0x30 + sym, 8);
	else if (sym < 256)
		w.code(0x190 + sym - 144, 9);
	else if (sym < 280)
		w.code(sym - 256, 7);
	else
		w.code(0xc0 + sym - 280, 8);
}

void fixed_literals(bit_writer &w, const std::string &s)
{
	for (unsigned char c : s)
		fixed_symbol(w, c);
}

// A code-length code of 4 bits for lengths 0-14 and 5 bits for 16 and 18.
const std::vector<unsigned> clen_lens = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 0, 5, 0, 5};
const unsigned clen_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct clen_symbol {
	unsigned sym, extra_value, extra_bits;
};

// A dynamic block header; lengths are sent one symbol each unless
// `symbols` gives the code-length symbols explicitly.
bit_writer &dynamic_header(bit_writer &w, bool last, unsigned nlit, unsigned ndist,
                           const std::vector<clen_symbol> &symbols,
                           const std::vector<unsigned> &clens = clen_lens)
{
	w.bits(last, 1).bits(2, 2).bits(nlit - 257, 5).bits(ndist - 1, 5).bits(19 - 4, 4);
	for (unsigned i = 0; i < 19; ++i)
		w.bits(clens[clen_order[i]], 3);
	auto codes = canonical(clens);
	for (const auto &s : symbols) {
		w.code(codes[s.sym], clens[s.sym]);
		if (s.extra_bits)
			w.bits(s.extra_value, s.extra_bits);
	}
	return w;
}

std::vector<clen_symbol> plain_lengths(const std::vector<unsigned> &lens)
{
	std::vector<clen_symbol> out;
	for (unsigned l : lens)
		out.push_back({l, 0, 0});
	return out;
}

// Literal/length lengths: the given symbols get lengths, the rest 0.
std::vector<unsigned> lengths(unsigned n, std::initializer_list<std::pair<unsigned, unsigned>> set)
{
	std::vector<unsigned> lens(n, 0);
	for (auto [sym, len] : set)
		lens[sym] = len;
	return lens;
}

std::vector<unsigned> concat(std::vector<unsigned> a, const std::vector<unsigned> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

struct run_result {
	inflate_status status;
	std::string out;
	int next_byte; // the first input byte after the stream, -1 at the end
};

run_result inflate_bytes(const std::vector<unsigned char> &stream)
{
	FILE *in = tmpfile(), *out = tmpfile();
	if (!stream.empty())
		fwrite(stream.data(), 1, stream.size(), in);
	fflush(in);
	rewind(in);
	static gz_input input;
	gz_input_init(&input, fileno(in));
	inflate_result r;
	run_result res;
	res.status = gz_inflate(&input, fileno(out), &r);
	res.next_byte = res.status == INFLATE_OK ? gz_getc(&input) : -1;
	rewind(out);
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), out)) > 0)
		res.out.append(buf, n);
	fclose(in);
	fclose(out);
	return res;
}

std::vector<unsigned char> stored(const std::string &data, bool last = true)
{
	bit_writer w;
	w.bits(last, 1).bits(0, 2).align();
	unsigned len = data.size();
	w.bits(len, 16).bits(~len & 0xffff, 16);
	w.raw(data);
	return w.done();
}

struct stream_case {
	const char *name;
	std::vector<unsigned char> stream;
	inflate_status status;
	std::string out;
};

// a, b, c, d of 3 bits and end of block of 1 bit, the lengths sent with
// zero runs (18) and a repeat (16); the data is "cab".
void run_length_block(bit_writer &w, bool last)
{
	auto lit = lengths(257, {{'a', 3}, {'b', 3}, {'c', 3}, {'d', 3}, {256, 1}});
	std::vector<clen_symbol> syms = {{0, 0, 0}, {18, 96 - 11, 7}, {3, 0, 0}, {16, 0, 2},
	                                 {18, 138 - 11, 7}, {18, 17 - 11, 7}, {1, 0, 0}, {1, 0, 0}};
	dynamic_header(w, last, 257, 1, syms);
	auto codes = canonical(lit);
	for (unsigned sym : {unsigned('c'), unsigned('a'), unsigned('b'), 256u})
		w.code(codes[sym], lit[sym]);
}

std::vector<stream_case> crafted_cases()
{
	std::vector<stream_case> cases;
	auto add = [&](const char *name, bit_writer &w, inflate_status st, std::string out = "") {
		cases.push_back({name, w.done(), st, out});
	};
	cases.push_back({"stored", stored("hello"), INFLATE_OK, "hello"});
	cases.push_back({"empty stored", stored(""), INFLATE_OK, ""});
	{
		bit_writer w;
		w.bits(1, 1).bits(0, 2).align().bits(5, 16).bits(5, 16).raw("hello");
		add("stored NLEN not the complement", w, INFLATE_ERROR_1);
	}
	{
		bit_writer w;
		w.bits(1, 1).bits(1, 2);
		fixed_literals(w, "abc");
		fixed_symbol(w, 256);
		add("fixed literals", w, INFLATE_OK, "abc");
	}
	{
		// 'a', then length 10 at distance 1, then "xy" and length 4 at distance 2
		bit_writer w;
		w.bits(1, 1).bits(1, 2);
		fixed_literals(w, "a");
		fixed_symbol(w, 264); // length 10
		w.code(0, 5);         // distance 1
		fixed_literals(w, "xy");
		fixed_symbol(w, 258); // length 4
		w.code(1, 5);         // distance 2
		fixed_symbol(w, 256);
		add("fixed overlapping matches", w, INFLATE_OK, "aaaaaaaaaaaxyxyxy");
	}
	{
		bit_writer w;
		w.bits(0, 1).bits(1, 2);
		fixed_literals(w, "ab");
		fixed_symbol(w, 256);
		w.bits(1, 1).bits(1, 2);
		fixed_symbol(w, 257); // length 3
		w.code(1, 5);         // distance 2, into the block before
		fixed_symbol(w, 256);
		add("match across blocks", w, INFLATE_OK, "ababa");
	}
	for (unsigned sym : {286u, 287u}) {
		bit_writer w;
		w.bits(1, 1).bits(1, 2);
		fixed_literals(w, "a");
		fixed_symbol(w, sym);
		w.bits(0, 16);
		add(sym == 286 ? "fixed length code 286" : "fixed length code 287", w, INFLATE_BAD_LENGTH_CODE);
	}
	for (unsigned dcode : {30u, 31u}) {
		bit_writer w;
		w.bits(1, 1).bits(1, 2);
		fixed_literals(w, "a");
		fixed_symbol(w, 257);
		w.code(dcode, 5);
		w.bits(0, 16);
		add(dcode == 30 ? "fixed distance code 30" : "fixed distance code 31", w, INFLATE_BAD_DISTANCE_CODE);
	}
	{
		bit_writer w;
		w.bits(1, 1).bits(1, 2);
		fixed_literals(w, "ab");
		fixed_symbol(w, 257);
		w.code(2, 5); // distance 3, one byte before the start
		fixed_symbol(w, 256);
		add("distance before the first byte", w, INFLATE_DISTANCE_TOO_FAR);
	}
	{
		bit_writer w;
		w.bits(1, 1).bits(3, 2).bits(0, 16);
		add("block type 3", w, INFLATE_BAD_BLOCK_TYPE);
	}

	// Dynamic blocks: a=1 bit, b=2 bits, end of block=2 bits; one distance code.
	auto good_lit = lengths(257, {{'a', 1}, {'b', 2}, {256, 2}});
	auto lit_codes = canonical(good_lit);
	{
		bit_writer w;
		dynamic_header(w, true, 257, 1, plain_lengths(concat(good_lit, {1})));
		for (unsigned sym : {unsigned('a'), unsigned('b'), unsigned('a'), 256u})
			w.code(lit_codes[sym], good_lit[sym]);
		add("dynamic, single one-bit distance code", w, INFLATE_OK, "aba");
	}
	{
		bit_writer w;
		dynamic_header(w, true, 257, 1, plain_lengths(concat(good_lit, {0})));
		for (unsigned sym : {unsigned('b'), unsigned('b'), 256u})
			w.code(lit_codes[sym], good_lit[sym]);
		add("dynamic, no distance codes", w, INFLATE_OK, "bb");
	}
	{
		// lengths sent with run-length codes: 18 (zeros) and 16 (repeat)
		bit_writer w;
		run_length_block(w, true);
		add("dynamic, run-length coded lengths", w, INFLATE_OK, "cab");
	}
	{
		bit_writer w;
		dynamic_header(w, true, 257, 1, plain_lengths(concat(lengths(257, {{'a', 2}, {256, 2}}), {1})));
		add("incomplete literal/length tree", w, INFLATE_INCOMPLETE_LITERALS);
	}
	{
		bit_writer w;
		dynamic_header(w, true, 257, 1,
		               plain_lengths(concat(lengths(257, {{'a', 1}, {'b', 1}, {256, 1}}), {1})));
		add("over-subscribed literal/length tree", w, INFLATE_OVERSUBSCRIBED);
	}
	{
		bit_writer w;
		dynamic_header(w, true, 257, 3, plain_lengths(concat(good_lit, {2, 2, 0})));
		add("incomplete distance tree", w, INFLATE_INCOMPLETE_DISTANCES);
	}
	{
		bit_writer w;
		dynamic_header(w, true, 257, 3, plain_lengths(concat(good_lit, {1, 1, 1})));
		add("over-subscribed distance tree", w, INFLATE_OVERSUBSCRIBED);
	}
	{
		auto clens = clen_lens;
		clens[0] = 5; // one pattern of 5 bits left unused
		bit_writer w;
		dynamic_header(w, true, 257, 1, {}, clens);
		add("incomplete code-length tree", w, INFLATE_ERROR_1);
	}
	{
		auto clens = clen_lens;
		clens[15] = 4;
		bit_writer w;
		dynamic_header(w, true, 257, 1, {}, clens);
		add("over-subscribed code-length tree", w, INFLATE_OVERSUBSCRIBED);
	}
	{
		bit_writer w;
		w.bits(1, 1).bits(2, 2).bits(30, 5).bits(0, 5).bits(15, 4).bits(0, 32);
		add("287 literal/length codes", w, INFLATE_ERROR_1);
	}
	{
		bit_writer w;
		w.bits(1, 1).bits(2, 2).bits(0, 5).bits(30, 5).bits(15, 4).bits(0, 32);
		add("31 distance codes", w, INFLATE_ERROR_1);
	}
	{
		bit_writer w;
		dynamic_header(w, true, 257, 1, {{16, 0, 2}});
		add("repeat with no length before it", w, INFLATE_ERROR_1);
	}
	{
		bit_writer w;
		dynamic_header(w, true, 257, 1, {{18, 127, 7}, {18, 127, 7}});
		add("zeros past the last length", w, INFLATE_ERROR_1);
	}
	return cases;
}

TEST(Inflate, CraftedStreams)
{
	for (const auto &c : crafted_cases()) {
		auto r = inflate_bytes(c.stream);
		EXPECT_EQ(r.status, c.status) << c.name;
		if (c.status == INFLATE_OK)
			EXPECT_EQ(r.out, c.out) << c.name;
	}
}

// A stored block longer than the window, then a match reaching 32768
// bytes back into it.
TEST(Inflate, StoredBlockLongerThanWindow)
{
	std::string data;
	for (int i = 0; i < 65535; ++i)
		data += (char)(i * 7 + i / 251);
	auto stream = stored(data, false);
	bit_writer w;
	w.bits(1, 1).bits(1, 2);
	fixed_symbol(w, 285); // length 258
	w.code(29, 5);        // distance 24577 + 13 extra bits
	w.bits(32768 - 24577, 13);
	fixed_symbol(w, 256);
	auto tail = w.done();
	stream.insert(stream.end(), tail.begin(), tail.end());
	auto r = inflate_bytes(stream);
	ASSERT_EQ(r.status, INFLATE_OK);
	EXPECT_EQ(r.out, data + data.substr(65535 - 32768, 258));
}

TEST(Inflate, BytesAfterTheStreamStayInTheInput)
{
	for (auto stream : {stored("xyz"), crafted_cases()[3].stream}) {
		stream.push_back('T');
		auto r = inflate_bytes(stream);
		ASSERT_EQ(r.status, INFLATE_OK);
		EXPECT_EQ(r.next_byte, 'T');
	}
}

// Every proper prefix of a stream with all three block types is reported
// as truncated, never decoded from stale or made-up bits.
TEST(Inflate, TruncatedAtEveryPosition)
{
	bit_writer w;
	w.bits(0, 1).bits(0, 2).align().bits(6, 16).bits(~6u & 0xffff, 16).raw("stored");
	w.bits(0, 1).bits(1, 2);
	fixed_literals(w, "fixed");
	fixed_symbol(w, 258); // length 4
	w.code(4, 5);         // distance 5 + 1
	w.bits(1, 1);
	fixed_symbol(w, 256);
	run_length_block(w, true);
	auto stream = w.done();
	auto whole = inflate_bytes(stream);
	ASSERT_EQ(whole.out, "storedfixeddfixcab");
	ASSERT_EQ(inflate_bytes(stream).status, INFLATE_OK);
	for (size_t n = 0; n < stream.size(); ++n) {
		std::vector<unsigned char> prefix(stream.begin(), stream.begin() + n);
		EXPECT_EQ(inflate_bytes(prefix).status, INFLATE_TRUNCATED) << "prefix of " << n << " bytes";
	}
}

} // namespace
