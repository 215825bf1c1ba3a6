// awk printf and sprintf: the format, conversion by conversion, with
// widths and precisions given in the format or taken from arguments (*).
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
	void pad(size_t n)
	{
		memset(room(n), ' ', n);
		len += n;
	}
};

// %s by hand: strings may hold NUL bytes and be of any length.
void format_string(Out &out, const char *s, size_t len, bool left, long width, long prec)
{
	if (prec >= 0 && (size_t)prec < len)
		len = (size_t)prec;
	size_t fill = width > 0 && (size_t)width > len ? (size_t)width - len : 0;
	if (!left)
		out.pad(fill);
	out.add(s, len);
	if (left)
		out.pad(fill);
}

} // namespace

Str *format_printf(Node *args)
{
	Out out;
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
		char spec[64];
		size_t sn = 0;
		bool left = false;
		long width = -1, prec = -1;
		bool in_prec = false;
		const char *q = pct + 1;
		spec[sn++] = '%';
		for (; q < end && !isalpha((unsigned char)*q); ++q) {
			char c = *q;
			if (c == '*') {
				long v = 0;
				if (arg) {
					Cell *a = eval(arg, &tmp);
					v = (long)get_num(a);
					arg = arg->next;
				}
				if (in_prec) {
					prec = v;
				} else {
					width = v;
					if (v < 0) {
						left = true;
						width = -v;
					}
				}
				char num[24];
				int k = snprintf(num, sizeof num, "%ld", in_prec ? prec : width);
				if (sn + k < sizeof spec - 8) {
					memcpy(spec + sn, num, k);
					sn += k;
				}
				continue;
			}
			if (c == '.') {
				in_prec = true;
				prec = 0;
			} else if (c == '-') {
				left = true;
			} else if (isdigit((unsigned char)c)) {
				long &v = in_prec ? prec : width;
				if (v < 0)
					v = 0;
				if (v < 100000000)
					v = v * 10 + (c - '0');
			}
			if (sn < sizeof spec - 8)
				spec[sn++] = c;
		}
		if (q >= end) { // no conversion letter: the text as it stands
			out.add(pct, end - pct);
			break;
		}
		char conv = *q;
		f = q + 1;
		if (width > 100000000 || prec > 100000000)
			awk_error("Invalid format specifier");
		Cell *a = nullptr;
		Cell none{};
		if (arg) {
			a = eval(arg, &tmp);
			arg = arg->next;
		} else {
			a = &none;
		}
		size_t room = 400 + (width > 0 ? width : 0) + (prec > 0 ? prec : 0);
		switch (conv) {
		case 'c': {
			if (is_numeric(a) && (a->flags & (V_NUM | V_STR))) {
				char ch = (char)(long long)get_num(a);
				format_string(out, &ch, 1, left, width, -1);
			} else {
				size_t len;
				const char *s = str_of(a, &len);
				format_string(out, s, len ? 1 : 0, left, width, -1);
			}
			break;
		}
		case 's': {
			size_t len;
			const char *s = str_of(a, &len);
			format_string(out, s, len, left, width, prec);
			break;
		}
		case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': {
			double d = get_num(a);
			char *r = out.room(room + 32);
			int k;
			if (std::isnan(d) || std::isinf(d) || std::fabs(d) >= 9.2e18) {
				// beyond 64 bits: the integral part as a floating-point number
				memcpy(spec + sn, ".0f", 4);
				k = snprintf(r, room + 32, spec, std::trunc(d));
			} else {
				spec[sn++] = 'l';
				spec[sn++] = 'l';
				spec[sn++] = conv == 'i' ? 'd' : conv;
				spec[sn] = 0;
				k = snprintf(r, room + 32, spec, (long long)d);
			}
			if (k > 0)
				out.len += (size_t)k < room + 32 ? k : room + 31;
			break;
		}
		case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A': {
			double d = get_num(a);
			spec[sn++] = conv;
			spec[sn] = 0;
			char *r = out.room(room + 320);
			int k = snprintf(r, room + 320, spec, d);
			if (k > 0)
				out.len += (size_t)k < room + 320 ? k : room + 319;
			break;
		}
		default:
			str_unref(tmp.s);
			str_unref(fmt_cell.s);
			free(out.p);
			awk_error("Invalid format specifier");
		}
	}
	str_unref(tmp.s);
	str_unref(fmt_cell.s);
	Str *s = str_new(out.p ? out.p : "", out.len);
	free(out.p);
	return s;
}

} // namespace awk
