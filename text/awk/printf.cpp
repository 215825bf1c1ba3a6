// awk printf and sprintf: the format, conversion by conversion, with
// widths and precisions given in the format or taken from arguments (*).
// Strings, integers and plain fixed-point numbers are formatted here; the
// rest goes through the C library one conversion at a time.
#include "text/awk/awk.h"

#include <cctype>
#include <cmath>

namespace awk {

namespace {

struct Out {
	char *p = nullptr;
	size_t len = 0, cap = 0;
	char *room(size_t n)
	{
		if (len + n + 1 > cap) {
			cap = (len + n + 1) + (len + n + 1) / 2 + 80;
			p = (char *)xrealloc(p, cap);
		}
		return p + len;
	}
	void add(const char *s, size_t n)
	{
		memcpy(room(n), s, n);
		len += n;
	}
	void fill(char c, size_t n)
	{
		memset(room(n), c, n);
		len += n;
	}
};

struct Conversion {
	bool left = false, zero = false, plus = false, space = false, alt = false;
	long width = -1, prec = -1;
};

// A sign and digits padded as the flags and width say.
void pad_number(Out &out, const Conversion &sp, char sign, const char *digits, size_t n)
{
	size_t body = n + (sign ? 1 : 0);
	size_t fill = sp.width > 0 && (size_t)sp.width > body ? (size_t)sp.width - body : 0;
	if (!sp.left && !sp.zero)
		out.fill(' ', fill);
	if (sign)
		out.add(&sign, 1);
	if (!sp.left && sp.zero)
		out.fill('0', fill);
	out.add(digits, n);
	if (sp.left)
		out.fill(' ', fill);
}

char sign_of(const Conversion &sp, bool negative)
{
	return negative ? '-' : sp.plus ? '+' : sp.space ? ' ' : 0;
}

// Digits of u, written backwards ending at end; returns their start.
char *decimal(char *end, unsigned long long u)
{
	do {
		*--end = (char)('0' + u % 10);
		u /= 10;
	} while (u);
	return end;
}

// %d without a precision or #; false when the C library must do it.
bool fast_integer(Out &out, const Conversion &sp, double d)
{
	if (sp.prec >= 0 || sp.alt || !(std::fabs(d) < 9.2e18))
		return false;
	long long v = (long long)d;
	unsigned long long u = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
	char buf[24];
	char *s = decimal(buf + sizeof buf, u);
	pad_number(out, sp, sign_of(sp, v < 0), s, buf + sizeof buf - s);
	return true;
}

// %.Nf for moderate numbers that are not near a rounding tie, where the
// scaled product rounds to the same digits as the exact value does.
bool fast_fixed(Out &out, const Conversion &sp, double d)
{
	static const double tens[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
	long prec = sp.prec < 0 ? 6 : sp.prec;
	if (prec > 9 || sp.alt || !(std::fabs(d) < 1e9))
		return false;
	double scaled = std::fabs(d) * tens[prec];
	double whole = std::floor(scaled);
	double frac = scaled - whole;
	if (std::fabs(frac - 0.5) < 1e-6)
		return false;
	unsigned long long u = (unsigned long long)whole + (frac > 0.5 ? 1 : 0);
	char buf[32];
	char *end = buf + sizeof buf;
	char *s = end;
	unsigned long long int_part = u, frac_part = 0;
	if (prec) {
		unsigned long long p10 = (unsigned long long)tens[prec];
		int_part = u / p10;
		frac_part = u % p10;
		for (long i = 0; i < prec; ++i) {
			*--s = (char)('0' + frac_part % 10);
			frac_part /= 10;
		}
		*--s = '.';
	}
	s = decimal(s, int_part);
	bool negative = std::signbit(d) && u != 0;
	pad_number(out, sp, sign_of(sp, negative || (std::signbit(d) && d != 0)), s, end - s);
	return true;
}

// %s by hand: strings may hold NUL bytes and be of any length.
void format_string(Out &out, const Conversion &sp, const char *s, size_t len)
{
	if (sp.prec >= 0 && (size_t)sp.prec < len)
		len = (size_t)sp.prec;
	size_t fill = sp.width > 0 && (size_t)sp.width > len ? (size_t)sp.width - len : 0;
	if (!sp.left)
		out.fill(' ', fill);
	out.add(s, len);
	if (sp.left)
		out.fill(' ', fill);
}

// One conversion through the C library; conv_text holds its text so far.
void library_format(Out &out, char *conv_text, size_t sn, const Conversion &sp, char conv, double d)
{
	size_t room = 400 + (sp.width > 0 ? sp.width : 0) + (sp.prec > 0 ? sp.prec : 0);
	char *r = out.room(room);
	int k;
	if (strchr("diouxX", conv)) {
		// %o %u %x %X take all of 64 unsigned bits, %d and %i 63 and a sign
		bool is_unsigned = conv != 'd' && conv != 'i';
		bool fits = std::fabs(d) < 9.2e18 || (is_unsigned && d >= 0 && d < 0x1p64);
		if (!fits) {
			// beyond 64 bits: the integral part as a floating-point number
			memcpy(conv_text + sn, ".0f", 4);
			k = snprintf(r, room, conv_text, std::trunc(d));
		} else {
			conv_text[sn++] = 'l';
			conv_text[sn++] = 'l';
			conv_text[sn++] = conv == 'i' ? 'd' : conv;
			conv_text[sn] = 0;
			if (is_unsigned && d >= 9.2e18)
				k = snprintf(r, room, conv_text, (unsigned long long)d);
			else
				k = snprintf(r, room, conv_text, (long long)d);
		}
	} else {
		conv_text[sn++] = conv;
		conv_text[sn] = 0;
		k = snprintf(r, room, conv_text, d);
	}
	if (k > 0)
		out.len += (size_t)k < room ? k : room - 1;
}

// One buffer for each level of printf within printf (through sprintf or
// a function in an argument), reused: formatting allocates nothing in the
// steady state.
Out **buffers;
int buffer_count, depth;

} // namespace

const char *format_printf(Node *args, size_t *length)
{
	if (depth == buffer_count) {
		buffers = (Out **)xrealloc(buffers, ++buffer_count * sizeof(Out *));
		buffers[depth] = new Out;
	}
	Out &out = *buffers[depth++];
	out.len = 0;
	Cell fmt_cell{};
	{
		Cell *c = eval(args, &fmt_cell);
		if (c != &fmt_cell)
			copy_value(&fmt_cell, c);
	}
	size_t flen;
	const char *f = str_of(&fmt_cell, &flen);
	const char *end = f + flen;
	Node *arg = args->next;
	Cell tmp{};
	while (f < end) {
		const char *pct = (const char *)memchr(f, '%', end - f);
		if (!pct) {
			out.add(f, end - f);
			break;
		}
		out.add(f, pct - f);
		if (pct + 1 < end && pct[1] == '%') {
			out.add("%", 1);
			f = pct + 2;
			continue;
		}
		// the conversion: flags, width and precision up to a letter
		char conv_text[64];
		size_t sn = 0;
		Conversion sp;
		bool in_prec = false;
		const char *q = pct + 1;
		conv_text[sn++] = '%';
		for (; q < end && !isalpha((unsigned char)*q); ++q) {
			char c = *q;
			if (c == '*') {
				long v = 0;
				if (arg) {
					v = (long)num_to_integer(get_num(eval(arg, &tmp)));
					arg = arg->next;
				}
				if (in_prec) {
					sp.prec = v;
				} else {
					sp.width = v;
					if (v < 0) {
						sp.left = true;
						sp.width = -v;
					}
				}
				char num[24];
				int k = snprintf(num, sizeof num, "%ld", in_prec ? sp.prec : sp.width);
				if (sn + k < sizeof conv_text - 8) {
					memcpy(conv_text + sn, num, k);
					sn += k;
				}
				continue;
			}
			if (c == '.') {
				in_prec = true;
				sp.prec = 0;
			} else if (isdigit((unsigned char)c)) {
				long &v = in_prec ? sp.prec : sp.width;
				if (c == '0' && !in_prec && v < 0)
					sp.zero = true;
				else if (v < 100000000)
					v = (v < 0 ? 0 : v) * 10 + (c - '0');
			} else if (c == '-') {
				sp.left = true;
			} else if (c == '+') {
				sp.plus = true;
			} else if (c == ' ') {
				sp.space = true;
			} else if (c == '#') {
				sp.alt = true;
			}
			if (sn < sizeof conv_text - 8)
				conv_text[sn++] = c;
		}
		if (q >= end) { // no conversion letter: the text as it stands
			out.add(pct, end - pct);
			break;
		}
		char conv = *q;
		f = q + 1;
		if (sp.width > 100000000 || sp.prec > 100000000)
			awk_error("Invalid format specifier");
		Cell none{};
		Cell *a = &none;
		if (arg) {
			a = eval(arg, &tmp);
			arg = arg->next;
		}
		switch (conv) {
		case 'c': {
			Conversion plain = sp;
			plain.prec = -1;
			if (is_numeric(a) && (a->flags & (V_NUM | V_STR))) {
				char ch = (char)num_to_integer(get_num(a));
				format_string(out, plain, &ch, 1);
			} else {
				size_t len;
				const char *s = str_of(a, &len);
				format_string(out, plain, s, len ? 1 : 0);
			}
			break;
		}
		case 's': {
			size_t len;
			const char *s = str_of(a, &len);
			format_string(out, sp, s, len);
			break;
		}
		case 'd': case 'i':
			if (!fast_integer(out, sp, get_num(a)))
				library_format(out, conv_text, sn, sp, conv, get_num(a));
			break;
		case 'f':
			if (!fast_fixed(out, sp, get_num(a)))
				library_format(out, conv_text, sn, sp, conv, get_num(a));
			break;
		case 'o': case 'u': case 'x': case 'X': case 'e': case 'E': case 'F': case 'g': case 'G':
		case 'a': case 'A':
			library_format(out, conv_text, sn, sp, conv, get_num(a));
			break;
		default:
			str_unref(tmp.s);
			str_unref(fmt_cell.s);
			awk_error("Invalid format specifier");
		}
	}
	str_unref(tmp.s);
	str_unref(fmt_cell.s);
	*length = out.len;
	--depth;
	return out.p ? out.p : "";
}

} // namespace awk
