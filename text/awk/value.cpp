// awk values: the strings, the number/string conversions of a cell and
// the number formatting shared with print and printf.
#include "text/awk/awk.h"

#include <cctype>
#include <climits>
#include <cmath>

namespace awk {

// A cell holds a number, a string or both; get_num and get_str work out the form that is lacking
// when first asked and keep it in the cell, marked V_HASNUM or V_HASSTR. A string made from a
// number also records convfmt_gen, and is made again once that counter has moved. Strings are
// reference counted, and a buffer is rewritten only while its count is one. The setters replace
// the old value, keep the V_STRUCT flags and finish with assigned().
uint16_t convfmt_gen;

Str *str_alloc(size_t len)
{
	// Keeps len + 1 within the 32-bit cap field.
	if (len >= 0xfffffff0u)
		zl_error_msg_and_die("%s", zl_msg_memory_exhausted);
	size_t cap = len + 1 < 16 ? 16 : len + 1;
	Str *s = (Str *)xmalloc(offsetof(Str, data) + cap);
	s->refs = 1;
	s->len = (uint32_t)len;
	s->cap = (uint32_t)cap;
	s->data[len] = 0;
	return s;
}

Str *str_new(const char *p, size_t len)
{
	Str *s = str_alloc(len);
	memcpy(s->data, p, len);
	return s;
}

void str_unref(Str *s)
{
	if (s && --s->refs == 0)
		free(s);
}

// Consumes the caller's reference whether or not the buffer is kept, so the result must be stored
// back. A cap of 16 takes up to 15 characters, the last byte being for the null.
Str *str_reuse(Str *s, size_t len)
{
	if (s && s->refs == 1 && len < s->cap) {
		s->len = (uint32_t)len;
		s->data[len] = 0;
		return s;
	}
	str_unref(s);
	return str_alloc(len);
}

// Consumes the reference of each part. A null part is empty but keeps its separators: "a", null,
// "b" joined with "," give "a,,b".
Str *str_join(Str **parts, size_t n, const char *sep, size_t seplen)
{
	size_t total = n ? (n - 1) * seplen : 0;
	for (size_t i = 0; i < n; ++i)
		total += parts[i] ? parts[i]->len : 0;
	Str *out = str_alloc(total);
	char *p = out->data;
	for (size_t i = 0; i < n; ++i) {
		if (i) {
			memcpy(p, sep, seplen);
			p += seplen;
		}
		if (parts[i]) {
			memcpy(p, parts[i]->data, parts[i]->len);
			p += parts[i]->len;
			str_unref(parts[i]);
		}
	}
	return out;
}

// ------------------------------------------------------------ numbers

namespace {

bool is_blank_byte(unsigned char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

// Decimal numbers only: [+-] digits [. digits] [e [+-] digits]. strtod's
// hexadecimal, "inf" and "nan" forms would turn words such as "nancy"
// into numbers.
double scan_number(const char *p, size_t len, bool *whole)
{
	const char *s = p, *end = p + len;
	while (s < end && is_blank_byte(*s))
		++s;
	const char *start = s;
	bool neg = false;
	if (s < end && (*s == '+' || *s == '-'))
		neg = *s++ == '-';
	uint64_t mant = 0;
	int digits = 0, frac = 0;
	while (s < end && (unsigned)(*s - '0') < 10) {
		// Digits after the 18th are counted but not added, so mant cannot overflow; strtod then
		// reads the full text.
		if (digits < 18)
			mant = mant * 10 + (*s - '0');
		++digits;
		++s;
	}
	if (s < end && *s == '.') {
		++s;
		while (s < end && (unsigned)(*s - '0') < 10) {
			if (digits < 18) {
				mant = mant * 10 + (*s - '0');
				++frac;
			}
			++digits;
			++s;
		}
	}
	if (digits == 0) {
		*whole = false;
		return 0;
	}
	// Up to 15 digits, both mant and the power of ten are exact doubles, so a single division
	// rounds correctly: "3.14" is 314 / 100.
	bool simple = digits <= 15 && digits < 18;
	const char *num_end = s;
	if (s < end && (*s == 'e' || *s == 'E')) {
		const char *e = s + 1;
		if (e < end && (*e == '+' || *e == '-'))
			++e;
		// An exponent without digits is not part of the number: "1e+" gives 1, and *whole is
		// false.
		if (e < end && (unsigned)(*e - '0') < 10) {
			while (e < end && (unsigned)(*e - '0') < 10)
				++e;
			num_end = s = e;
			simple = false;
		}
	}
	double d;
	if (simple) {
		static const double tens[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8,
		                              1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
		d = (double)mant / tens[frac];
		if (neg)
			d = -d;
	} else {
		// strtod needs a terminated string and must see no more than the span scanned here.
		char tmp[128];
		size_t n = num_end - start;
		char *copy = n < sizeof tmp ? tmp : (char *)xmalloc(n + 1);
		memcpy(copy, start, n);
		copy[n] = 0;
		d = strtod(copy, nullptr);
		if (copy != tmp)
			free(copy);
	}
	while (s < end && is_blank_byte(*s))
		++s;
	*whole = s == end;
	return d;
}

namespace {

// The format gets exactly one argument, so a second conversion or a '*' width would read one that
// was not passed.
bool valid_format(const char *fmt)
{
	int conversions = 0;
	for (const char *p = fmt; *p; ++p) {
		if (*p != '%')
			continue;
		if (p[1] == '%') {
			++p;
			continue;
		}
		++conversions;
		for (++p; *p && !isalpha((unsigned char)*p); ++p)
			if (*p == '*')
				return false;
		if (!*p)
			return false;
	}
	return conversions <= 1;
}

size_t print_integer(char *buf, size_t size, long long v)
{
	char tmp[24];
	char *p = tmp + sizeof tmp;
	// Negating as unsigned keeps LLONG_MIN defined.
	unsigned long long u = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
	do {
		*--p = (char)('0' + u % 10);
		u /= 10;
	} while (u);
	if (v < 0)
		*--p = '-';
	size_t n = tmp + sizeof tmp - p;
	if (n >= size)
		n = size - 1;
	memcpy(buf, p, n);
	buf[n] = 0;
	return n;
}

const double two53 = 9007199254740992.0;

} // namespace

long long num_to_integer(double d)
{
	if (std::isnan(d))
		return 0;
	// LLONG_MAX becomes 2^63 as a double, so >= catches the first value the cast cannot hold.
	if (d >= 9223372036854775807.0)
		return LLONG_MAX;
	if (d <= -9223372036854775808.0)
		return LLONG_MIN;
	return (long long)d;
}

size_t format_number(char *buf, size_t size, const char *fmt, double d, bool integer_rule)
{
	// Whole numbers bypass fmt, so 100000000 does not become "1e+08" under "%.6g". The fabs test
	// comes first because it keeps NaN and huge values from the cast.
	if (integer_rule && std::fabs(d) <= two53 && d == (double)(long long)d)
		return print_integer(buf, size, (long long)d);
	size_t flen = strlen(fmt);
	if (flen == 0) {
		buf[0] = 0;
		return 0;
	}
	char last = fmt[flen - 1];
	int n;
	if (strchr("diouxX", last)) {
		if (!valid_format(fmt))
			awk_error("Invalid format specifier");
		if (std::isnan(d) || std::fabs(d) >= 9.2e18) {
			n = snprintf(buf, size, "%.0f", d);
		} else {
			// The argument is a long long, so "ll" goes in before the last letter: "%5d" becomes
			// "%5lld".
			char f[64];
			if (flen > sizeof f - 3)
				awk_error("Invalid format specifier");
			memcpy(f, fmt, flen - 1);
			memcpy(f + flen - 1, "ll", 2);
			f[flen + 1] = last;
			f[flen + 2] = 0;
			n = snprintf(buf, size, f, (long long)d);
		}
	} else if (strchr("eEfFgGaA", last)) {
		if (!valid_format(fmt))
			awk_error("Invalid format specifier");
		n = snprintf(buf, size, fmt, d);
	} else {
		awk_error("Invalid format specifier");
	}
	if (n < 0) {
		buf[0] = 0;
		return 0;
	}
	// snprintf returns the length it wanted, which may exceed what fits in buf.
	return (size_t)n < size ? (size_t)n : size - 1;
}

// ------------------------------------------------------------ cells

double get_num(Cell *c)
{
	uint16_t f = c->flags;
	if (f & (V_NUM | V_HASNUM))
		return c->num;
	if (!(f & V_STR))
		return 0;
	bool whole = false;
	c->num = c->s ? scan_number(c->s->data, c->s->len, &whole) : 0;
	f |= V_HASNUM;
	// Input "10" becomes V_STRNUM; "10x" also yields 10 but stays a string for is_numeric.
	if (whole && (f & V_INPUT))
		f |= V_STRNUM;
	c->flags = f;
	return c->num;
}

// The result is borrowed from the cell, and is null for a cell never assigned.
Str *get_str(Cell *c)
{
	uint16_t f = c->flags;
	if (f & V_STR)
		return c->s;
	if (!(f & V_NUM))
		return nullptr;
	if ((f & V_HASSTR) && c->gen == convfmt_gen)
		return c->s;
	// CONVFMT itself set to a number must not format itself with itself
	const char *fmt = c == sv.CONVFMT ? "%.6g" : str_of(sv.CONVFMT, nullptr);
	char buf[512];
	size_t n = format_number(buf, sizeof buf, fmt, c->num, true);
	c->s = str_reuse(c->s, n); // a loop counter keeps one buffer
	memcpy(c->s->data, buf, n);
	c->flags = f | V_HASSTR;
	c->gen = convfmt_gen;
	return c->s;
}

const char *str_of(Cell *c, size_t *len)
{
	Str *s = get_str(c);
	if (len)
		*len = s ? s->len : 0;
	return s ? s->data : "";
}

bool is_numeric(Cell *c)
{
	uint16_t f = c->flags;
	if (f & V_NUM)
		return true;
	if (!(f & V_STR))
		return true; // never assigned: both 0 and ""
	if (!(f & V_INPUT))
		return false;
	get_num(c);
	return (c->flags & V_STRNUM) != 0;
}

bool is_true(Cell *c)
{
	// Input "0" is false as a number, while a "0" without V_INPUT is a nonempty string and so
	// true.
	if (is_numeric(c))
		return get_num(c) != 0;
	return c->s && c->s->len;
}

void clear_value(Cell *c)
{
	str_unref(c->s);
	c->s = nullptr;
	c->flags &= V_STRUCT;
}

void set_num(Cell *c, double d)
{
	clear_value(c);
	c->num = d;
	c->flags |= V_NUM;
	assigned(c);
}

// Takes over the caller's reference. The old string is released first, so passing the cell's own
// string needs an extra reference.
void set_str(Cell *c, Str *s)
{
	clear_value(c);
	c->s = s;
	c->flags |= V_STR;
	assigned(c);
}

void set_text(Cell *c, const char *p, size_t len)
{
	set_str(c, str_new(p, len));
}

// Reuses the cell's string buffer where it can, so p must not point into it; set_text copies
// before it releases.
void set_input(Cell *c, const char *p, size_t len)
{
	Str *s = (c->flags & V_STR) ? c->s : (str_unref(c->s), nullptr);
	s = str_reuse(s, len);
	memcpy(s->data, p, len);
	c->s = s;
	c->flags = (c->flags & V_STRUCT) | V_STR | V_INPUT;
	assigned(c);
}

void copy_value(Cell *dst, Cell *src)
{
	if (dst != src) {
		Str *s = str_ref(src->s);
		clear_value(dst);
		// Cached conversions come along with their flags and gen, so dst need not repeat them.
		dst->flags |= src->flags & ~V_STRUCT;
		dst->num = src->num;
		dst->gen = src->gen;
		dst->s = s;
	}
	assigned(dst);
}

} // namespace awk
