// libFuzzer target: telnetd's input filter, fed the input in pieces
// whose sizes come from the input's first byte, as reads would split it.
// Whatever the split, the data left must be the same.
#include "net/telnetd.h"
#include "fuzz_support.h"

#include <cstdlib>
#include <cstring>

namespace {

size_t filter_in_pieces(const uint8_t *data, size_t size, size_t piece, unsigned char *out,
                        telnet_input *in)
{
	unsigned char buf[4096];
	size_t total = 0;
	for (size_t at = 0; at < size; at += piece) {
		size_t n = size - at < piece ? size - at : piece;
		memcpy(buf, data + at, n);
		size_t kept = telnet_filter_input(in, buf, n);
		if (kept > n)
			abort();
		memcpy(out + total, buf, kept);
		total += kept;
	}
	return total;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_init("telnetd");
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!size || size > 4096)
		return 0;
	size_t piece = data[0] % 16 + 1;
	++data;
	--size;
	unsigned char *whole = (unsigned char *)malloc(size + 1), *split = (unsigned char *)malloc(size + 1);
	telnet_input a = {}, b = {};
	size_t whole_len = filter_in_pieces(data, size, 4096, whole, &a);
	size_t split_len = filter_in_pieces(data, size, piece, split, &b);
	if (whole_len != split_len || memcmp(whole, split, whole_len) || a.cols != b.cols || a.rows != b.rows)
		abort();
	free(whole);
	free(split);
	return 0;
}
