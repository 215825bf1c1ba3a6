// awk records and fields: the special variables, splitting a record into
// fields (on demand, and each field cell filled only when it is used),
// NF and field assignment rebuilding $0, and the separators FS and RS.
#include "text/awk/awk.h"

#include <cctype>

namespace awk {

// The pointers lead into items of globals. They stay valid while that table grows, because growing
// relinks the items without moving them.
Special sv;
// Built from FS and RS at the start and again by assigned() whenever one of the two changes.
Splitter field_splitter, record_splitter;

namespace {

// The highest field number a program may use or set NF to; beyond it the
// run stops with status 2, as a runaway index must not eat all memory.
constexpr double MAX_FIELD = 10000000;

// Cleared when $0 changes, so that the split waits until a field or NF is needed. It starts true
// because the unset $0 has no fields.
bool split_valid = true;     // fields are in step with $0
uint32_t nf;                 // fields of the current split
// Both arrays are used from index 1, like the field numbers; slot 0 stays empty.
uint32_t *fofs, *flen;       // their place in $0
uint32_t fcap;
Cell **fcells;               // field cells, created when first used
uint32_t *fgen;              // a cell is filled for the split of this generation
uint32_t cells_cap;
// Starts at 1 because new fgen entries are 0, so a fresh slot does not pass for a filled one.
uint32_t rec_gen = 1;

void add_segment(void *, const char *p, size_t len)
{
	// The slot written next is nf + 1, so that index must fit. The capacity goes from 0 to 64,
	// then 192.
	if (nf + 1 >= fcap) {
		fcap = fcap * 2 + 64;
		fofs = (uint32_t *)xrealloc(fofs, fcap * sizeof(uint32_t));
		flen = (uint32_t *)xrealloc(flen, fcap * sizeof(uint32_t));
	}
	++nf;
	// Kept as an offset from the start of $0, so p must point into that string.
	fofs[nf] = (uint32_t)(p - sv.rec->s->data);
	flen[nf] = (uint32_t)len;
}

// Makes index n usable. Only the pointer arrays may move; the cells are allocated one by one, and
// pointers to them stay good.
void ensure_cells(uint32_t n)
{
	if (n < cells_cap)
		return;
	uint32_t cap = n + 16 > cells_cap * 2 ? n + 16 : cells_cap * 2;
	fcells = (Cell **)xrealloc(fcells, cap * sizeof(Cell *));
	fgen = (uint32_t *)xrealloc(fgen, cap * sizeof(uint32_t));
	for (uint32_t i = cells_cap; i < cap; ++i) {
		fcells[i] = nullptr;
		fgen[i] = 0;
	}
	cells_cap = cap;
}

Cell *field_cell(uint32_t i)
{
	ensure_cells(i);
	if (!fcells[i]) {
		Cell *c = (Cell *)xcalloc(1, sizeof(Cell));
		c->flags = V_SPECIAL;
		// The number is kept in the cell so that assigned() can tell which field was written.
		c->x.index = i;
		fcells[i] = c;
	}
	return fcells[i];
}

// Fill field i from the split of $0 (or make it unset past NF).
void fill_field(uint32_t i)
{
	Cell *c = field_cell(i);
	fgen[i] = rec_gen;
	// The comparison uses the current nf, so callers that change nf must choose whether to fill
	// before or after doing so.
	if (i > nf) {
		str_unref(c->s);
		c->s = nullptr;
		c->flags = V_SPECIAL;
		return;
	}
	// A string the cell already has is offered for reuse; otherwise any leftover is dropped and a
	// new one is made.
	Str *s = (c->flags & V_STR) ? c->s : (str_unref(c->s), nullptr);
	s = str_reuse(s, flen[i]);
	memcpy(s->data, sv.rec->s->data + fofs[i], flen[i]);
	c->s = s;
	c->flags = V_SPECIAL | V_STR | V_INPUT;
}

void fill_all()
{
	for (uint32_t i = 1; i <= nf; ++i)
		if (!fcells[i] || fgen[i] != rec_gen)
			fill_field(i);
}

void set_nf_cell()
{
	// Written straight into the cell. Passing through assigned() would call change_nf(), which
	// comes back here.
	Cell *c = sv.NF;
	str_unref(c->s);
	c->s = nullptr;
	c->flags = V_NUM | V_SPECIAL;
	c->num = nf;
}

// $0 becomes fields 1 to NF joined by OFS; the fields stay as they are.
void rebuild_record()
{
	// Measures first, then copies. Cells 1 to nf must be filled beforehand, since the stored
	// offsets describe the old $0 and not the new one.
	size_t seplen;
	const char *sep = str_of(sv.OFS, &seplen);
	// The test for 0 matters because nf is unsigned and nf - 1 would wrap. Fields a, bb, c with a
	// one-byte OFS need 2 + 4 = 6 bytes.
	size_t total = nf ? (nf - 1) * seplen : 0;
	for (uint32_t i = 1; i <= nf; ++i) {
		size_t len;
		str_of(fcells[i], &len);
		total += len;
	}
	Str *s = str_alloc(total);
	char *p = s->data;
	for (uint32_t i = 1; i <= nf; ++i) {
		if (i > 1) {
			memcpy(p, sep, seplen);
			p += seplen;
		}
		size_t len;
		const char *f = str_of(fcells[i], &len);
		memcpy(p, f, len);
		p += len;
	}
	Cell *r = sv.rec;
	str_unref(r->s);
	r->s = s;
	r->flags = V_SPECIAL | V_STR | V_INPUT;
}

void change_nf(double d)
{
	if (d < 0 || d > MAX_FIELD)
		awk_error_status("Trying to access out of range field", 2);
	// The wanted count is saved before split_record(), which writes the actual count into the NF
	// cell.
	uint32_t n = (uint32_t)d;
	split_record();
	ensure_cells(n + 1);
	fill_all();
	// new fields come unset (empty), and so do those past the new NF
	uint32_t old = nf;
	// Runs while nf is still the old count, so the added fields come out unset. Going from 4 to 6
	// leaves two separators at the end of $0.
	for (uint32_t i = old + 1; i <= n; ++i)
		fill_field(i);
	// From here the dropped fields lie past nf, so filling them clears them: "a b c d" with NF = 2
	// becomes "a b".
	nf = n;
	for (uint32_t i = n + 1; i <= old; ++i)
		fill_field(i);
	set_nf_cell();
	rebuild_record();
}

bool paragraph_mode()
{
	// An empty RS is what gives the record splitter kind 0.
	return record_splitter.kind == 0;
}

// Hands each piece to out and returns their number. With ", *" as pattern, "a, b," gives a, b and
// an empty third piece.
uint32_t split_regex(const char *p, size_t len, Regex *re, segment_fn out, void *ctx)
{
	uint32_t count = 0;
	size_t pos = 0;
	if (len == 0)
		return 0;
	for (;;) {
		size_t so, eo;
		if (pos >= len || !regex_find(re, p, len, pos, &so, &eo)) {
			out(ctx, p + pos, len > pos ? len - pos : 0);
			return count + 1;
		}
		if (so == eo) {
			// an empty match separates nothing: take one character
			if (so == pos) {
				// A pattern such as x* thus cuts "abc" into a, b and c, with no empty piece after
				// the last.
				out(ctx, p + pos, 1);
				++count;
				if (++pos >= len)
					return count;
				continue;
			}
			out(ctx, p + pos, so - pos);
			++count;
			pos = so;
			continue;
		}
		out(ctx, p + pos, so - pos);
		++count;
		pos = eo;
		if (pos == len) { // a separator at the end leaves an empty last field
			out(ctx, p + pos, 0);
			return count + 1;
		}
	}
}

} // namespace

void build_splitter(Splitter *sp, Cell *c)
{
	size_t len;
	const char *text = str_of(c, &len);
	// An empty text gives kind 0 and "," gives kind ','; two or more characters are compiled as a
	// regex.
	if (len < 2) {
		sp->kind = len ? text[0] : 0;
		sp->re = nullptr;
		if (sp == &field_splitter && len == 1 && text[0] == '\\')
			sp->kind = '\\';
		return;
	}
	sp->kind = 'r';
	sp->re = regex_compile(text);
}

// The pieces are pointers into p, not copies, so out must copy what it wants to keep. The return
// value is the number of pieces.
uint32_t split_text(const char *p, size_t len, Splitter *sp, segment_fn out, void *ctx)
{
	const char *end = p + len;
	uint32_t count = 0;
	char kind = sp->kind;
	if (kind == ' ') {
		for (;;) {
			// Blanks at either end make no fields, so "  a  b " gives two.
			while (p < end && isspace((unsigned char)*p))
				++p;
			if (p == end)
				return count;
			const char *start = p;
			while (p < end && !isspace((unsigned char)*p))
				++p;
			out(ctx, start, p - start);
			++count;
		}
	}
	if (kind == 0) {
		for (; p < end; ++p, ++count)
			out(ctx, p, 1);
		return count;
	}
	bool para = paragraph_mode();
	if (kind == 'r') {
		if (!para)
			return split_regex(p, len, sp->re, out, ctx);
		// every newline separates fields too
		while (p < end) {
			// Each line is split on its own, so a separator match cannot reach across a newline.
			const char *nl = (const char *)memchr(p, '\n', end - p);
			const char *line_end = nl ? nl : end;
			count += split_regex(p, line_end - p, sp->re, out, ctx);
			p = nl ? nl + 1 : end;
		}
		return count;
	}
	// Empty text has no fields. Beyond this, n separators give n + 1 pieces: "a,,b" yields a, an
	// empty one and b.
	if (len == 0)
		return 0;
	char upper = (char)toupper((unsigned char)kind), lower = (char)tolower((unsigned char)kind);
	// memchr() can do the search only when a single byte value separates; newlines in paragraph
	// mode and both cases of a letter need the slower loop.
	bool plain = !para && !(ignore_case && upper != lower);
	const char *start = p;
	for (;;) {
		const char *cut;
		if (plain) {
			cut = (const char *)memchr(p, kind, end - p);
		} else {
			cut = p;
			while (cut < end && *cut != kind && !(para && *cut == '\n') &&
			       !(ignore_case && (*cut == upper || *cut == lower)))
				++cut;
			if (cut == end)
				cut = nullptr;
		}
		if (!cut) {
			out(ctx, start, end - start);
			return count + 1;
		}
		out(ctx, start, cut - start);
		++count;
		p = start = cut + 1;
	}
}

void split_record()
{
	if (split_valid)
		return;
	split_valid = true;
	// One increment makes all filled field cells stale without touching them; each is refilled
	// when next used.
	++rec_gen;
	nf = 0;
	Cell *r = sv.rec;
	if (!(r->flags & V_STR)) {
		// A $0 that holds only a number gets its text here, since the split works on characters.
		get_str(r);
		if (!r->s) { // unset: no fields
			set_nf_cell();
			return;
		}
	}
	if (!r->s) {
		set_nf_cell();
		return;
	}
	const char *p = r->s->data;
	size_t len = r->s->len;
	if (field_splitter.kind == ' ' && !paragraph_mode()) {
		// the common case, inline
		static bool space[256];
		// The entry for the blank doubles as the mark that the table has been built, as isspace('
		// ') is true.
		if (!space[' '])
			for (int c = 0; c < 256; ++c)
				space[c] = isspace(c);
		const char *end = p + len;
		for (;;) {
			while (p < end && space[(unsigned char)*p])
				++p;
			if (p == end)
				break;
			const char *start = p;
			while (p < end && !space[(unsigned char)*p])
				++p;
			add_segment(nullptr, start, p - start);
		}
	} else {
		split_text(p, len, &field_splitter, add_segment, nullptr);
	}
	set_nf_cell();
}

// Until the split has run, the NF cell may still hold the count of an earlier record.
double get_nf()
{
	split_record();
	return get_num(sv.NF);
}

Cell *get_field(double d)
{
	if (!(d >= 0) || d > MAX_FIELD) // NaN included
		awk_error_status("Trying to access out of range field", 2);
	// Fractions are cut off, so $1.9 is $1.
	uint32_t i = (uint32_t)d;
	if (i == 0)
		return sv.rec;
	split_record();
	if (i < cells_cap && fcells[i] && fgen[i] == rec_gen)
		return fcells[i];
	// Only the requested field is copied out of $0; the others remain offsets until used.
	fill_field(i);
	return fcells[i];
}

void set_record(const char *p, size_t len)
{
	Cell *r = sv.rec;
	// The string of the previous record is offered for reuse, which spares an allocation per
	// record.
	Str *s = (r->flags & V_STR) ? r->s : (str_unref(r->s), nullptr);
	s = str_reuse(s, len);
	memcpy(s->data, p, len);
	r->s = s;
	r->flags = V_SPECIAL | V_STR | V_INPUT;
	split_valid = false;
}

// To be called after a cell was written: it carries out what the new value implies. Ordinary
// variables leave at the first test.
void assigned(Cell *c)
{
	if (!(c->flags & V_SPECIAL))
		return;
	if (c == sv.rec) {
		split_valid = false;
	} else if (c == sv.NF) {
		change_nf(get_num(c));
	} else if (c == sv.FS) {
		build_splitter(&field_splitter, c);
	} else if (c == sv.RS) {
		build_splitter(&record_splitter, c);
	} else if (c == sv.IGNORECASE) {
		ignore_case = is_true(c);
	} else if (c == sv.CONVFMT) {
		++convfmt_gen;
	} else {
		// a field: fields past NF come into being, $0 is rebuilt
		uint32_t i = (uint32_t)c->x.index;
		fill_all();
		if (i > nf) {
			// The loop stops before i, as filling i would wipe the value just assigned. Setting $7
			// in a record of three fields makes 4 to 6 empty and NF 7.
			for (uint32_t k = nf + 1; k < i; ++k)
				fill_field(k);
			nf = i;
		}
		set_nf_cell();
		rebuild_record();
	}
}

// Creates the variable, unset, if the name is new, so the result is not null.
Cell *var_cell(const char *name)
{
	return &hash_get(globals, name, strlen(name))->val;
}

namespace {

Cell *make_special(const char *name, const char *text, bool is_number, double num, bool special)
{
	Cell *c = var_cell(name);
	if (is_number)
		set_num(c, num);
	else if (text)
		set_text(c, text, strlen(text));
	// The flag comes after the first value, so that assigned() ignores the cell until then. Hence
	// values_start() builds both splitters itself.
	if (special)
		c->flags |= V_SPECIAL;
	return c;
}

} // namespace

void values_start(char **envp)
{
	// The tables come first because make_special() looks up its cells in globals.
	globals = hash_new();
	functions = hash_new();
	sv.CONVFMT = make_special("CONVFMT", "%.6g", false, 0, true);
	sv.OFMT = make_special("OFMT", "%.6g", false, 0, false);
	sv.FS = make_special("FS", " ", false, 0, true);
	sv.OFS = make_special("OFS", " ", false, 0, false);
	sv.ORS = make_special("ORS", "\n", false, 0, false);
	sv.RS = make_special("RS", "\n", false, 0, true);
	sv.RT = make_special("RT", "", false, 0, false);
	sv.FILENAME = make_special("FILENAME", "", false, 0, false);
	sv.SUBSEP = make_special("SUBSEP", "\034", false, 0, false);
	sv.ARGIND = make_special("ARGIND", nullptr, true, 0, false);
	sv.ARGC = make_special("ARGC", nullptr, true, 0, false);
	sv.ARGV = make_special("ARGV", nullptr, false, 0, false);
	sv.ERRNO = make_special("ERRNO", nullptr, true, 0, false);
	sv.FNR = make_special("FNR", nullptr, true, 0, false);
	sv.NR = make_special("NR", nullptr, true, 0, false);
	sv.NF = make_special("NF", nullptr, true, 0, true);
	sv.IGNORECASE = make_special("IGNORECASE", nullptr, true, 0, true);
	sv.ENVIRON = make_special("ENVIRON", nullptr, false, 0, false);
	// "$" cannot be written as a variable name in a program, so this entry does not clash with
	// one.
	sv.rec = make_special("$", nullptr, false, 0, true); // unset: "" and 0, no fields
	sv.RSTART = make_special("RSTART", nullptr, true, 0, false);
	sv.RLENGTH = make_special("RLENGTH", nullptr, true, -1, false);
	build_splitter(&field_splitter, sv.FS);
	build_splitter(&record_splitter, sv.RS);
	array_of(sv.ARGV);
	Hash *env = array_of(sv.ENVIRON);
	for (char **e = envp; e && *e; ++e) {
		// The first = ends the name: "A=b=c" gives the key A and the value "b=c".
		const char *eq = strchr(*e, '=');
		if (!eq)
			continue;
		set_input(&hash_get(env, *e, eq - *e)->val, eq + 1, strlen(eq + 1));
	}
}

} // namespace awk
