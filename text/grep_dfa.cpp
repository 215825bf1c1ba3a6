// grep's automaton: the patterns become one nondeterministic automaton
// (Thompson's construction, with `^` and `$` as conditions on the line's
// ends); its sets of states become deterministic states on first use.
//
// Only whether a line matches is asked, so a match may begin anywhere: the
// start of the expression joins every step, and the first accepting state
// settles the line. '\n' is a byte class of its own whose transition ends
// the line (accepting when `$` can be passed there) and starts the next.
// The deterministic states are bounded in number and memory; when they run
// out the cache is emptied and built again, and an automaton that keeps
// running out gives up for another matcher to take over.
//
// Where nothing is under way (the idle state) and only one to three bytes
// can change that, the scan skips to the next of them with memchr or eight
// bytes at a time: this is what makes a pattern that starts with a rare
// byte, or one anchored at the line start, fast.
#include "grep_dfa.h"
#include "char_class.h"

#include <cctype>

namespace {

enum {
	MAX_NODES = 1 << 15,
	MAX_STATES = 1024,
	MAX_POOL = 1 << 17,          // node numbers held by all states together
	GIVE_UP_SPAN = 1 << 20,      // bytes: refilling the cache more often gives up
};

// Transition entries: a state's row offset, or one of these.
enum { UNKNOWN = -1, MATCHED = -2, IDLE = -3, GAVE_UP = -4 };

enum node_kind : unsigned char { N_SET, N_EPS, N_SPLIT, N_BOL, N_EOL, N_MATCH };

struct nfa_node {
	node_kind kind;
	int set; // N_SET: the bytes it takes
	int out, out2;
};

struct byte_set {
	uint32_t w[8];
	bool has(unsigned c) const { return w[c >> 5] >> (c & 31) & 1; }
	void add(unsigned c) { w[c >> 5] |= 1u << (c & 31); }
};

// A piece of automaton with one way in and one way out: `end` is an N_EPS
// node whose `out` is still open.
struct frag {
	int start, end;
};

struct builder {
	const char *p, *end;
	bool ere, icase, failed;
	int depth;
	int anchors; // `^` and `$` made so far
	nfa_node *nodes;
	int count, cap;
	byte_set *sets;
	int set_count, set_cap;
	int literal_set[256]; // one shared set per literal byte
};

} // namespace

struct grep_dfa {
	nfa_node *nodes;
	int node_count;
	byte_set *sets;
	int start; // first node of the whole expression
	bool always; // the empty line start already matches: every line does
	unsigned char cls[256];
	unsigned char rep[256]; // a byte of each class
	int ncls, nl_class;

	int *trans; // MAX_STATES rows of ncls entries
	int *pool;  // every state's sorted list of nodes
	int pool_len;
	int *list_at, *list_len;
	bool *at_line_start;
	int state_count;
	int *hash; // state number + 1, open addressing over 2 * MAX_STATES slots
	int initial; // row offset of the line-start state
	int *start_list, start_len; // the line-start state's nodes
	bool has_bol; // else the line start is no different from the idle state
	int idle;     // row offset of the idle state
	int *idle_list, idle_len;
	unsigned char skip_to[3]; // the bytes that leave the idle state
	int skip_count;           // 0: too many for skipping

	// Scratch for building states.
	int *scratch, scratch_len;
	int *stack;
	unsigned *seen, generation;
	bool found_match;

	long long scanned, last_refill; // bytes, for the give-up rule
	bool gave_up;
};

namespace {

int new_node(builder &b, node_kind kind)
{
	if (b.count == MAX_NODES) {
		b.failed = true;
		b.count = 0; // keep going harmlessly; the result is thrown away
	}
	if (b.count == b.cap) {
		b.cap = b.cap ? b.cap * 2 : 256;
		b.nodes = (nfa_node *)xrealloc(b.nodes, b.cap * sizeof(nfa_node));
	}
	nfa_node &n = b.nodes[b.count];
	n.kind = kind;
	n.set = -1;
	n.out = n.out2 = -1;
	return b.count++;
}

frag empty(builder &b)
{
	int n = new_node(b, N_EPS);
	return {n, n};
}

frag single(builder &b, node_kind kind, int set)
{
	int n = new_node(b, kind), e = new_node(b, N_EPS);
	b.nodes[n].set = set;
	b.nodes[n].out = e;
	return {n, e};
}

frag cat(builder &b, frag x, frag y)
{
	b.nodes[x.end].out = y.start;
	return {x.start, y.end};
}

frag alt(builder &b, frag x, frag y)
{
	int s = new_node(b, N_SPLIT), e = new_node(b, N_EPS);
	b.nodes[s].out = x.start;
	b.nodes[s].out2 = y.start;
	b.nodes[x.end].out = e;
	b.nodes[y.end].out = e;
	return {s, e};
}

enum repeat { STAR, PLUS, OPTIONAL };

frag repeated(builder &b, frag x, repeat how)
{
	int s = new_node(b, N_SPLIT), e = new_node(b, N_EPS);
	b.nodes[s].out = x.start;
	b.nodes[s].out2 = e;
	b.nodes[x.end].out = how == OPTIONAL ? e : s;
	return {how == PLUS ? x.start : s, e};
}

int add_set(builder &b, const byte_set &s)
{
	if (b.set_count == b.set_cap) {
		b.set_cap = b.set_cap ? b.set_cap * 2 : 64;
		b.sets = (byte_set *)xrealloc(b.sets, b.set_cap * sizeof(byte_set));
	}
	b.sets[b.set_count] = s;
	return b.set_count++;
}

// Under REG_ICASE a set holds both cases of its letters; no set holds the
// newline, which never is inside a line.
frag set_frag(builder &b, byte_set s, bool negate)
{
	if (b.icase)
		for (int c = 'a'; c <= 'z'; ++c)
			if (s.has(c) || s.has(toupper(c))) {
				s.add(c);
				s.add(toupper(c));
			}
	if (negate)
		for (uint32_t &w : s.w)
			w = ~w;
	s.w['\n' >> 5] &= ~(1u << ('\n' & 31));
	return single(b, N_SET, add_set(b, s));
}

frag literal(builder &b, unsigned char c)
{
	if (b.literal_set[c] < 0) {
		byte_set s = {};
		s.add(c);
		if (b.icase && isalpha(c)) {
			s.add(tolower(c));
			s.add(toupper(c));
		}
		b.literal_set[c] = add_set(b, s);
	}
	return single(b, N_SET, b.literal_set[c]);
}

void add_class(byte_set &s, char_class_test test)
{
	for (int c = 0; c < 256; ++c)
		if (test(c))
			s.add(c);
}

int is_word(int c)
{
	return isalnum(c) || c == '_';
}

// "[...]" with p just after the '['.
frag bracket(builder &b)
{
	byte_set s = {};
	bool negate = *b.p == '^';
	if (negate)
		++b.p;
	for (bool first = true;; first = false) {
		if (b.p >= b.end) {
			b.failed = true;
			return empty(b);
		}
		unsigned char c = *b.p;
		if (c == ']' && !first) {
			++b.p;
			break;
		}
		if (c == '[' && (b.p[1] == '.' || b.p[1] == '=')) {
			b.failed = true; // collating elements and equivalence classes
			return empty(b);
		}
		if (c == '[' && b.p[1] == ':') {
			const char *name = b.p + 2;
			const char *close = strstr(name, ":]");
			char_class_test test = close ? char_class_named(name, close - name) : nullptr;
			if (!test || (close[2] == '-' && close[3] != ']')) {
				b.failed = true;
				return empty(b);
			}
			add_class(s, test);
			b.p = close + 2;
			continue;
		}
		++b.p;
		if (b.p[0] == '-' && b.p[1] != ']' && b.p + 1 < b.end) {
			// Under REG_ICASE a range runs between its ends' lower cases.
			unsigned char last = b.p[1];
			if (b.icase) {
				c = (unsigned char)tolower(c);
				last = (unsigned char)tolower(last);
			}
			if (last == '[' || c >= 0x80 || last >= 0x80 || c > last) {
				b.failed = true;
				return empty(b);
			}
			for (unsigned x = c; x <= last; ++x)
				s.add(x);
			b.p += 2;
			continue;
		}
		s.add(c);
	}
	return set_frag(b, s, negate);
}

frag parse_regex(builder &b);

bool at_alternation(const builder &b)
{
	return b.ere ? *b.p == '|' : b.p[0] == '\\' && b.p[1] == '|';
}

bool at_close(const builder &b)
{
	return b.ere ? *b.p == ')' : b.p[0] == '\\' && b.p[1] == ')';
}

// Whether a repetition operator starts at p; its length in *len.
bool at_repeat(const builder &b, int *len)
{
	char c = *b.p;
	*len = 1;
	if (b.ere)
		return c == '*' || c == '+' || c == '?' || c == '{';
	if (c == '*')
		return true;
	*len = 2;
	return c == '\\' && (b.p[1] == '+' || b.p[1] == '?' || b.p[1] == '{');
}

// A BRE's '$' is an anchor only at the end of an expression or a group,
// or before an alternative.
bool bre_dollar_is_anchor(const builder &b)
{
	const char *next = b.p + 1;
	return next == b.end || (next[0] == '\\' && (next[1] == ')' || next[1] == '|'));
}

frag parse_atom(builder &b, bool first_in_branch)
{
	unsigned char c = *b.p;
	if (c == '\n' || c == '*' || (b.ere && (c == '+' || c == '?' || c == '{' || c == ')'))) {
		b.failed = true; // a repetition with nothing to repeat, and the like
		return empty(b);
	}
	if (c == '^' && (b.ere || first_in_branch)) {
		++b.p;
		++b.anchors;
		return single(b, N_BOL, -1);
	}
	if (c == '$' && (b.ere || bre_dollar_is_anchor(b))) {
		++b.p;
		++b.anchors;
		return single(b, N_EOL, -1);
	}
	if (c == '.') {
		++b.p;
		byte_set none = {};
		return set_frag(b, none, true);
	}
	if (c == '[') {
		++b.p;
		return bracket(b);
	}
	bool group = b.ere ? c == '(' : c == '\\' && b.p[1] == '(';
	if (group) {
		b.p += b.ere ? 1 : 2;
		++b.depth;
		frag inner = parse_regex(b);
		if (!at_close(b)) {
			b.failed = true;
			return inner;
		}
		b.p += b.ere ? 1 : 2;
		--b.depth;
		return inner;
	}
	if (c != '\\') {
		++b.p;
		return literal(b, c);
	}
	unsigned char e = b.p[1];
	b.p += 2;
	if (e == 'w' || e == 'W' || e == 's' || e == 'S') {
		byte_set s = {};
		add_class(s, e == 'w' || e == 'W' ? is_word : isspace);
		return set_frag(b, s, e == 'W' || e == 'S');
	}
	// Back-references, word anchors, the text anchors \` and \', escapes
	// of letters and digits, BRE operators out of place: left to regexec.
	bool bre_operator = !b.ere && strchr("(){}|+?", e);
	if (!e || isalnum(e) || e >= 0x80 || strchr("<>`'", e) || bre_operator) {
		b.failed = true;
		return empty(b);
	}
	return literal(b, e);
}

// Copies the piece that starts at atom_start and ends at stop.
frag copy_piece(builder &b, const char *atom_start, const char *stop, bool first_in_branch);

frag apply_repeats(builder &b, frag x, const char *atom_start, bool first_in_branch,
                   const char *stop)
{
	int len;
	while (!b.failed && b.p < b.end && (!stop || b.p < stop) && at_repeat(b, &len)) {
		const char *op = b.p;
		b.p += len;
		char c = op[len - 1];
		if (c == '*' || c == '+' || c == '?') {
			x = repeated(b, x, c == '*' ? STAR : c == '+' ? PLUS : OPTIONAL);
			continue;
		}
		// An interval: {m}, {m,}, {,n} or {m,n}.
		char *after;
		long min = 0, max;
		if (isdigit((unsigned char)*b.p))
			min = strtol(b.p, &after, 10);
		else
			after = (char *)b.p;
		max = min;
		if (*after == ',') {
			++after;
			max = isdigit((unsigned char)*after) ? strtol(after, &after, 10) : -1;
		}
		const char *close = b.ere ? "}" : "\\}";
		if (strncmp(after, close, strlen(close)) != 0 || (max >= 0 && max < min)
		    || min > 0x7fff || max > 0x7fff) {
			b.failed = true;
			return x;
		}
		b.p = after + strlen(close);
		// The copies are parsed again from the text, up to this interval.
		const char *resume = b.p;
		frag r = min ? x : empty(b);
		for (long i = 1; i < min && !b.failed; ++i)
			r = cat(b, r, copy_piece(b, atom_start, op, first_in_branch));
		if (max < 0) {
			frag more = min ? copy_piece(b, atom_start, op, first_in_branch) : x;
			r = cat(b, r, repeated(b, more, STAR));
		} else {
			for (long i = min; i < max && !b.failed; ++i) {
				frag more = i ? copy_piece(b, atom_start, op, first_in_branch) : x;
				r = cat(b, r, repeated(b, more, OPTIONAL));
			}
		}
		b.p = resume;
		x = r;
	}
	return x;
}

frag copy_piece(builder &b, const char *atom_start, const char *stop, bool first_in_branch)
{
	const char *saved = b.p;
	int depth = b.depth;
	b.p = atom_start;
	frag x = parse_atom(b, first_in_branch);
	x = apply_repeats(b, x, atom_start, first_in_branch, stop);
	b.p = saved;
	b.depth = depth;
	return x;
}

frag parse_branch(builder &b)
{
	frag r = empty(b);
	bool first = true;
	while (!b.failed && b.p < b.end && !at_alternation(b) && !(b.depth && at_close(b))) {
		const char *atom_start = b.p;
		int anchors = b.anchors, len;
		frag x = parse_atom(b, first);
		if (anchors != b.anchors && b.p < b.end && at_repeat(b, &len)) {
			b.failed = true; // the library gives anchors under a repetition its own sense
			break;
		}
		x = apply_repeats(b, x, atom_start, first, nullptr);
		r = cat(b, r, x);
		first = false;
	}
	return r;
}

frag parse_regex(builder &b)
{
	frag r = parse_branch(b);
	while (!b.failed && b.p < b.end && at_alternation(b)) {
		b.p += b.ere ? 1 : 2;
		r = alt(b, r, parse_branch(b));
	}
	if (!b.depth && b.p < b.end)
		b.failed = true; // an unmatched closing parenthesis
	return r;
}

// The deterministic part.

void closure(grep_dfa *d, int n, bool bol_ok, bool eol_ok)
{
	int top = 0;
	d->stack[top++] = n;
	while (top) {
		n = d->stack[--top];
		if (n < 0 || d->seen[n] == d->generation)
			continue;
		d->seen[n] = d->generation;
		const nfa_node &x = d->nodes[n];
		switch (x.kind) {
		case N_SET:
			d->scratch[d->scratch_len++] = n;
			break;
		case N_MATCH:
			d->found_match = true;
			break;
		case N_SPLIT:
			d->stack[top++] = x.out2;
			d->stack[top++] = x.out;
			break;
		case N_BOL:
			if (bol_ok)
				d->stack[top++] = x.out;
			break;
		case N_EOL:
			if (eol_ok)
				d->stack[top++] = x.out;
			else
				d->scratch[d->scratch_len++] = n;
			break;
		default:
			d->stack[top++] = x.out;
		}
	}
}

void begin_scratch(grep_dfa *d)
{
	d->scratch_len = 0;
	d->found_match = false;
	++d->generation;
}

unsigned hash_list(const int *list, int len, bool at_start)
{
	unsigned h = at_start ? 0x9e3779b9u : 0;
	for (int i = 0; i < len; ++i)
		h = (h ^ (unsigned)list[i]) * 0x01000193u;
	return h;
}

int compare_ints(const void *a, const void *b)
{
	return *(const int *)a - *(const int *)b;
}

void forget_states(grep_dfa *d)
{
	d->state_count = 0;
	d->pool_len = 0;
	memset(d->hash, 0, 2 * MAX_STATES * sizeof(int));
}

// The row offset of the state holding these nodes, made when new; UNKNOWN
// when the cache is full.
int intern(grep_dfa *d, int *list, int len, bool at_start)
{
	qsort(list, len, sizeof(int), compare_ints);
	unsigned mask = 2 * MAX_STATES - 1, h = hash_list(list, len, at_start) & mask;
	for (;; h = (h + 1) & mask) {
		int k = d->hash[h] - 1;
		if (k < 0)
			break;
		if (d->list_len[k] == len && d->at_line_start[k] == at_start
		    && memcmp(d->pool + d->list_at[k], list, len * sizeof(int)) == 0)
			return k * d->ncls;
	}
	if (d->state_count == MAX_STATES || d->pool_len + len > MAX_POOL)
		return UNKNOWN;
	int k = d->state_count++;
	d->hash[h] = k + 1;
	memcpy(d->pool + d->pool_len, list, len * sizeof(int));
	d->list_at[k] = d->pool_len;
	d->list_len[k] = len;
	d->at_line_start[k] = at_start;
	d->pool_len += len;
	for (int c = 0; c < d->ncls; ++c)
		d->trans[k * d->ncls + c] = UNKNOWN;
	return k * d->ncls;
}

void intern_fixed_states(grep_dfa *d)
{
	memcpy(d->scratch, d->start_list, d->start_len * sizeof(int));
	d->initial = intern(d, d->scratch, d->start_len, d->has_bol);
	memcpy(d->scratch, d->idle_list, d->idle_len * sizeof(int));
	d->idle = intern(d, d->scratch, d->idle_len, false);
}

bool accepts_at_line_end(grep_dfa *d, int k)
{
	begin_scratch(d);
	const int *list = d->pool + d->list_at[k];
	for (int i = 0; i < d->list_len[k]; ++i)
		if (d->nodes[list[i]].kind == N_EOL)
			closure(d, d->nodes[list[i]].out, d->at_line_start[k], true);
	return d->found_match;
}

// The nodes after state k takes a byte of class c, in d->scratch.
void next_nodes(grep_dfa *d, int k, int c)
{
	begin_scratch(d);
	unsigned char byte = d->rep[c];
	const int *list = d->pool + d->list_at[k];
	for (int i = 0; i < d->list_len[k]; ++i) {
		const nfa_node &x = d->nodes[list[i]];
		if (x.kind == N_SET && d->sets[x.set].has(byte))
			closure(d, x.out, false, false);
	}
	closure(d, d->start, false, false); // a match beginning here
}

// The transition of the state at row *row on class c, made and stored;
// *row changes when the cache had to be emptied.
int transition(grep_dfa *d, int *row, int c, long long pos)
{
	int k = *row / d->ncls;
	int t;
	if (c == d->nl_class) {
		t = accepts_at_line_end(d, k) ? MATCHED : d->initial;
	} else {
		next_nodes(d, k, c);
		if (d->found_match) {
			t = MATCHED;
		} else {
			t = intern(d, d->scratch, d->scratch_len, false);
			if (t == UNKNOWN) {
				if (pos - d->last_refill < GIVE_UP_SPAN && d->last_refill >= 0) {
					d->gave_up = true;
					return GAVE_UP;
				}
				d->last_refill = pos;
				// Keep the current state's nodes across the refill.
				int len = d->list_len[k];
				int *saved = (int *)xmalloc((len + 1) * sizeof(int));
				memcpy(saved, d->pool + d->list_at[k], len * sizeof(int));
				bool at_start = d->at_line_start[k];
				forget_states(d);
				intern_fixed_states(d);
				*row = intern(d, saved, len, at_start);
				free(saved);
				return transition(d, row, c, pos);
			}
		}
	}
	if (t == d->idle && d->skip_count)
		t = IDLE;
	d->trans[*row + c] = t;
	return t;
}

// The bytes whose transitions leave the idle state.
void find_skip_bytes(grep_dfa *d)
{
	bool leaves[256];
	int k = d->idle / d->ncls;
	for (int c = 0; c < d->ncls; ++c) {
		if (c == d->nl_class) {
			leaves[c] = d->has_bol || accepts_at_line_end(d, k);
			continue;
		}
		next_nodes(d, k, c);
		qsort(d->scratch, d->scratch_len, sizeof(int), compare_ints);
		leaves[c] = d->found_match || d->scratch_len != d->idle_len
		            || memcmp(d->scratch, d->idle_list, d->idle_len * sizeof(int)) != 0;
	}
	for (int byte = 0; byte < 256; ++byte)
		if (leaves[d->cls[byte]]) {
			if (d->skip_count == 3) {
				d->skip_count = 0;
				return;
			}
			d->skip_to[d->skip_count++] = (unsigned char)byte;
		}
}

// The first of the skip bytes in [p, end), or end.
const unsigned char *skip(const grep_dfa *d, const unsigned char *p, const unsigned char *end)
{
	if (d->skip_count == 1) {
		const void *hit = memchr(p, d->skip_to[0], end - p);
		return hit ? (const unsigned char *)hit : end;
	}
	// A byte of x equal to one of them turns to zero in x ^ that byte's
	// pattern, and (y - ones) & ~y & high finds zero bytes.
	const uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
	uint64_t pattern[3];
	int n = d->skip_count;
	for (int i = 0; i < n; ++i)
		pattern[i] = ones * d->skip_to[i];
	for (; end - p >= 8; p += 8) {
		uint64_t x, found = 0;
		memcpy(&x, p, 8);
		for (int i = 0; i < n; ++i) {
			uint64_t y = x ^ pattern[i];
			found |= (y - ones) & ~y & high;
		}
		if (found)
			break;
	}
	for (; p < end; ++p)
		for (int i = 0; i < n; ++i)
			if (*p == d->skip_to[i])
				return p;
	return end;
}

void split_classes(grep_dfa *d, const byte_set &s)
{
	int map[512];
	for (int i = 0; i < 2 * d->ncls; ++i)
		map[i] = -1;
	int n = 0;
	for (int c = 0; c < 256; ++c) {
		int key = d->cls[c] * 2 + s.has(c);
		if (map[key] < 0)
			map[key] = n++;
		d->cls[c] = (unsigned char)map[key];
	}
	d->ncls = n;
}

// The inner loop, on its own so that everything it needs stays in
// registers: follows known transitions until one is not a plain state.
__attribute__((noinline)) const unsigned char *
follow(const int *trans, const unsigned char *cls, const unsigned char *p, const unsigned char *end,
       int *row)
{
	int r = *row;
	for (; p < end; ++p) {
		int t = trans[r + cls[*p]];
		if (t < 0)
			break;
		r = t;
	}
	*row = r;
	return p;
}

} // namespace

grep_dfa *grep_dfa_new(const grep_pattern *patterns, unsigned count, bool fixed, int flags)
{
	builder b = {};
	b.ere = flags & REG_EXTENDED;
	b.icase = flags & REG_ICASE;
	for (int &s : b.literal_set)
		s = -1;
	frag all = {-1, -1};
	for (unsigned i = 0; i < count && !b.failed; ++i) {
		const grep_pattern &p = patterns[i];
		frag x;
		if (fixed) {
			if (memchr(p.text, '\n', p.len)) // a line never holds a newline
				continue;
			x = empty(b);
			for (size_t j = 0; j < p.len; ++j)
				x = cat(b, x, literal(b, (unsigned char)p.text[j]));
		} else {
			b.p = p.text;
			b.end = p.text + p.len;
			b.depth = 0;
			x = parse_regex(b);
		}
		all = all.start < 0 ? x : alt(b, all, x);
	}
	if (!b.failed && all.start >= 0) { // none: only fixed strings with newlines
		int match = new_node(b, N_MATCH);
		b.nodes[all.end].out = match;
	}
	if (b.failed || all.start < 0) {
		free(b.nodes);
		free(b.sets);
		return nullptr;
	}

	grep_dfa *d = (grep_dfa *)xcalloc(1, sizeof(grep_dfa));
	d->nodes = b.nodes;
	d->node_count = b.count;
	d->sets = b.sets;
	d->start = all.start;
	d->cls['\n'] = 1;
	d->ncls = 2;
	for (int i = 0; i < b.set_count; ++i)
		split_classes(d, b.sets[i]);
	d->nl_class = d->cls['\n'];
	for (int c = 255; c >= 0; --c)
		d->rep[d->cls[c]] = (unsigned char)c;

	d->trans = (int *)xmalloc((size_t)MAX_STATES * d->ncls * sizeof(int));
	d->pool = (int *)xmalloc(MAX_POOL * sizeof(int));
	d->list_at = (int *)xmalloc(MAX_STATES * sizeof(int));
	d->list_len = (int *)xmalloc(MAX_STATES * sizeof(int));
	d->at_line_start = (bool *)xmalloc(MAX_STATES);
	d->hash = (int *)xmalloc(2 * MAX_STATES * sizeof(int));
	d->scratch = (int *)xmalloc(d->node_count * sizeof(int));
	d->stack = (int *)xmalloc(2 * d->node_count * sizeof(int) + sizeof(int));
	d->seen = (unsigned *)xcalloc(d->node_count, sizeof(unsigned));
	d->last_refill = -1;

	begin_scratch(d);
	closure(d, d->start, true, false);
	d->always = d->found_match;
	d->start_len = d->scratch_len;
	d->start_list = (int *)xmalloc((d->scratch_len + 1) * sizeof(int));
	memcpy(d->start_list, d->scratch, d->scratch_len * sizeof(int));
	for (int n = 0; n < d->node_count; ++n)
		d->has_bol |= d->nodes[n].kind == N_BOL;

	begin_scratch(d);
	closure(d, d->start, false, false);
	d->idle_len = d->scratch_len;
	d->idle_list = (int *)xmalloc((d->scratch_len + 1) * sizeof(int));
	memcpy(d->idle_list, d->scratch, d->scratch_len * sizeof(int));
	qsort(d->idle_list, d->idle_len, sizeof(int), compare_ints);
	forget_states(d);
	intern_fixed_states(d);
	find_skip_bytes(d);
	return d;
}

const char *grep_dfa_find(grep_dfa *d, const char *from, const char *to)
{
	if (d->gave_up)
		return nullptr;
	if (d->always)
		return from;
	const unsigned char *p = (const unsigned char *)from, *end = (const unsigned char *)to;
	const unsigned char *cls = d->cls;
	const int *trans = d->trans;
	int row = d->initial;
	while ((p = follow(trans, cls, p, end, &row)) < end) {
		int t = trans[row + cls[*p]];
		if (t == UNKNOWN)
			t = transition(d, &row, cls[*p], d->scanned + (p - (const unsigned char *)from));
		if (t >= 0) {
			row = t;
			++p;
		} else if (t == MATCHED) {
			d->scanned += p - (const unsigned char *)from;
			const char *nl = (const char *)memrchr(from, '\n', (const char *)p - from);
			return nl ? nl + 1 : from;
		} else if (t == IDLE) {
			p = skip(d, p + 1, end);
			row = d->idle;
		} else {
			return nullptr;
		}
	}
	d->scanned += to - from;
	return to;
}

void grep_dfa_free(grep_dfa *d)
{
	if (!d)
		return;
	void *blocks[] = {d->nodes, d->sets, d->trans, d->pool, d->list_at, d->list_len,
	                  d->at_line_start, d->hash, d->start_list, d->idle_list, d->scratch, d->stack, d->seen, d};
	for (void *block : blocks)
		free(block);
}
