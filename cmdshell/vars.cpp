// Shell variables, options, positional parameters and number texts.
#include "shell.h"

#include <cctype>
#include <string_view>

// Keeps the shell's variables in a hash table of "NAME=value" texts, and beside it the options,
// function locals and positional parameters. Assignments end in set_var_text, which checks for
// read-only, runs the change callback, settles who owns the text and stores it; set_var only
// builds a text for it. The flags of a record tell whether its text and the record itself may be
// freed, and unset_var, make_local and pop_local_vars depend on them. Table changes are made with
// interrupts deferred where memory changes hands. init_vars has to run first, to link the built-in
// records.
char shell_options[OPTION_COUNT];
// Each row is the letter joined to the name, so e and errexit give "eerrexit": the letter is at
// index 0 and the name starts at 1.
constexpr const char *const option_names[OPTION_COUNT] = {
#define SHELL_OPTION(letter, name) #letter #name,
#include "options.def"
#undef SHELL_OPTION
};

// parse_options takes the first row with a given letter or name.
static constexpr bool option_rows_unique()
{
	for (int i = 0; i < OPTION_COUNT; ++i)
		for (int j = i + 1; j < OPTION_COUNT; ++j) {
			const char *a = option_names[i], *b = option_names[j];
			if (a[0] == b[0] || std::string_view(a + 1) == b + 1)
				return false;
		}
	return true;
}
static_assert(option_rows_unique(), "options.def: every letter and every name must be unique");

enum { VAR_BUCKETS = 39 };
// New records go in at the head of their bucket; collect_program_env reproduces that order.
static shell_var *var_table[VAR_BUCKETS];

shell_var var_ifs = {nullptr, VAR_STATIC_RECORD | VAR_STATIC_TEXT, "IFS= \t\n", nullptr};
shell_var var_path = {nullptr, VAR_STATIC_RECORD | VAR_STATIC_TEXT,
		      "PATH=/usr/local/bin:/usr/bin:/sbin:/bin", path_changed};
shell_var var_ps1 = {nullptr, VAR_STATIC_RECORD | VAR_STATIC_TEXT, "PS1=$ ", nullptr};
shell_var var_ps2 = {nullptr, VAR_STATIC_RECORD | VAR_STATIC_TEXT, "PS2=> ", nullptr};
shell_var var_ps4 = {nullptr, VAR_STATIC_RECORD | VAR_STATIC_TEXT, "PS4=+ ", nullptr};
// The record exists but counts as unset: lookup_var gives null until an assignment drops
// VAR_UNSET.
shell_var var_histfile = {nullptr, VAR_STATIC_RECORD | VAR_STATIC_TEXT | VAR_UNSET, "HISTFILE", nullptr};

local_var *local_vars;
param_set positional_params;
char **builtin_env;

// Stops at "=", so "A" and "A=1" share a bucket: 65 * 16 + 65 = 1105, and 1105 % 39 = 13.
static unsigned var_bucket(const char *name)
{
	const unsigned char *p = (const unsigned char *)name;
	unsigned h = (unsigned)*p << 4;
	while (*p && *p != '=')
		h += *p++;
	return h % VAR_BUCKETS;
}

// Names compare up to "=" or the end on both sides.
static bool same_name(const char *a, const char *b)
{
	while (*a == *b && *a && *a != '=') {
		++a;
		++b;
	}
	return (*a == '=' || !*a) && (*b == '=' || !*b);
}

// Returns the link that points to the record, or the null link ending the chain, so that unset_var
// can unlink through it.
static shell_var **find_var_slot(const char *name)
{
	shell_var **pp = &var_table[var_bucket(name)];
	while (*pp && !same_name((*pp)->text, name))
		pp = &(*pp)->next;
	return pp;
}

shell_var *find_var(const char *name)
{
	return *find_var_slot(name);
}

static void insert_static(shell_var *v)
{
	shell_var **head = &var_table[var_bucket(v->text)];
	v->next = *head;
	*head = v;
}

void init_vars(char **envp)
{
	var_ps1.text = "PS1=\\w \\$ ";
	shell_var *builtins[] = {&var_ifs, &var_path, &var_ps1, &var_ps2, &var_ps4, &var_histfile};
	for (shell_var *v : builtins)
		insert_static(v);
	// The strings are not copied, so envp must stay in place. Coming after the built-in records,
	// these values replace the defaults.
	for (char **e = envp; e && *e; ++e)
		if (strchr(*e, '='))
			set_var_text(*e, VAR_EXPORTED | VAR_STATIC_TEXT);
	char ppid[24];
	format_into(ppid, sizeof(ppid), "%ld", (long)getppid());
	set_var("PPID", ppid, 0);
}

// Returns s itself when no name starts there. The test for below 128 keeps names ASCII whatever
// the locale.
const char *name_end(const char *s)
{
	const unsigned char *p = (const unsigned char *)s;
	if (*p == '_' || (*p < 128 && isalpha(*p)))
		while (*++p == '_' || (*p < 128 && isalnum(*p)))
			;
	return (const char *)p;
}

bool is_valid_name(const char *s)
{
	const char *e = name_end(s);
	return e != s && !*e;
}

void set_var(const char *name, const char *value, int flags)
{
	const char *e = name_end(name);
	const char *eq = strchr(e, '=');
	if (!eq)
		eq = e + strlen(e);
	// The name must reach the "=" or the end: "a-b" stops at the "-" and is refused, while "A=1"
	// passes and only its "A" is used.
	if (e == name || e != eq)
		shell_error("%.*s: bad variable name", (int)(eq - name), name);
	if (!value)
		flags |= VAR_UNSET;
	size_t nlen = eq - name;
	size_t vlen = value ? strlen(value) : 0;
	defer_interrupts();
	// The two extra bytes are the "=" and the terminator, or two terminators for an unset
	// variable.
	char *text = (char *)heap_alloc(nlen + vlen + 2);
	memcpy(text, name, nlen);
	if (value) {
		// An empty value keeps its "=": the environment of a child
		// must hold X= for it to see X at all.
		text[nlen] = '=';
		memcpy(text + nlen + 1, value, vlen + 1);
	} else {
		// The second terminator makes the part after the name read as "".
		text[nlen] = 0;
		text[nlen + 1] = 0;
	}
	set_var_text(text, flags | VAR_NOCOPY);
	allow_interrupts();
}

// A text without "=" must carry a second terminator, as set_var writes it, because the result
// points just past the first.
static const char *value_of(const char *text)
{
	const char *eq = strchr(text, '=');
	return eq ? eq + 1 : text + strlen(text) + 1;
}

// VAR_STATIC_TEXT and VAR_ARENA_TEXT keep the caller's pointer and never free it, VAR_NOCOPY takes
// over a heap block, and with none of them the text is duplicated.
void set_var_text(const char *text, int flags)
{
	if (opt_allexport == 1)
		flags |= VAR_EXPORTED;
	defer_interrupts();
	shell_var **slot = find_var_slot(text);
	shell_var *v = *slot;
	if (v) {
		if (v->flags & VAR_READONLY) {
			const char *n = v->text;
			// The text was handed over, so it is freed before the error is raised.
			if (flags & VAR_NOCOPY)
				free((void *)text);
			allow_interrupts();
			shell_error("%.*s: is read only", (int)(strchrnul(n, '=') - n), n);
		}
		// With VAR_NOSTORE the call serves only as the read-only check above.
		if (flags & VAR_NOSTORE) {
			allow_interrupts();
			return;
		}
		// Runs before the store, so a lookup from the callback still finds the old value; the new
		// one is its argument, "" if there is no "=".
		if (v->on_change && !(flags & VAR_NO_CALLBACK)) {
			const char *eq = strchr(text, '=');
			v->on_change(eq ? eq + 1 : "");
		}
		if (!(v->flags & (VAR_STATIC_TEXT | VAR_ARENA_TEXT)))
			free((void *)v->text);
		// Export, read-only and record flags survive an assignment. The text flags described the
		// old text, and VAR_UNSET ends unless the caller passes it again.
		flags |= v->flags & ~(VAR_STATIC_TEXT | VAR_ARENA_TEXT | VAR_NOCOPY | VAR_UNSET);
	} else {
		if (flags & VAR_NOSTORE) {
			allow_interrupts();
			return;
		}
		v = (shell_var *)heap_alloc(sizeof(*v));
		v->on_change = nullptr;
		shell_var **head = &var_table[var_bucket(text)];
		v->next = *head;
		*head = v;
	}
	if (!(flags & (VAR_STATIC_TEXT | VAR_ARENA_TEXT | VAR_NOCOPY)))
		text = heap_strdup(text);
	v->text = text;
	v->flags = flags & ~VAR_NOCOPY;
	allow_interrupts();
}

// Null means unset, while an empty value gives "". The result points into the record's text and
// lasts only until that is replaced.
const char *lookup_var(const char *name)
{
	shell_var *v = find_var(name);
	if (!v || (v->flags & VAR_UNSET))
		return nullptr;
	return value_of(v->text);
}

const char *lookup_var_for_builtin(const char *name)
{
	for (char **e = builtin_env; e && *e; ++e)
		if (same_name(*e, name)) {
			const char *eq = strchr(*e, '=');
			return eq ? eq + 1 : "";
		}
	return lookup_var(name);
}

// Returns 0 when the variable is unset, 1 when it is read-only and 2 when there is no such record.
int unset_var(const char *name)
{
	shell_var **slot = find_var_slot(name);
	shell_var *v = *slot;
	if (!v)
		return 2;
	if (v->flags & VAR_READONLY)
		return 1;
	if (v->flags & VAR_UNSET)
		return 0;
	// Such a record is not heap memory or is still referred to by a local_var, so it stays linked
	// and is only marked unset. The export flag goes afterwards, since set_var carries it over.
	if (v->flags & VAR_STATIC_RECORD) {
		set_var(name, nullptr, 0);
		v->flags &= ~VAR_EXPORTED;
		return 0;
	}
	defer_interrupts();
	*slot = v->next;
	if (!(v->flags & (VAR_STATIC_TEXT | VAR_ARENA_TEXT)))
		free((void *)v->text);
	free(v);
	allow_interrupts();
	return 0;
}

// Selects records with all bits of on and none of off; the two masks must not overlap. The vector
// is in the arena and its strings are the table's own.
char **collect_vars(int on, int off)
{
	size_t n = 0;
	for (int b = 0; b < VAR_BUCKETS; ++b)
		for (shell_var *v = var_table[b]; v; v = v->next)
			n += (v->flags & (on | off)) == on;
	char **vector = (char **)arena_alloc((n + 1) * sizeof(char *));
	n = 0;
	for (int b = 0; b < VAR_BUCKETS; ++b)
		for (shell_var *v = var_table[b]; v; v = v->next)
			if ((v->flags & (on | off)) == on)
				vector[n++] = (char *)v->text;
	vector[n] = nullptr;
	return vector;
}

// The environment of a program started with the assignments assigns:
// what collect_vars(VAR_EXPORTED, VAR_UNSET) gives once they are set
// exported (a new name at the head of its bucket, an existing one in its
// place), without setting them.
char **collect_program_env(char **assigns)
{
	int n_assigns = 0;
	while (assigns[n_assigns])
		++n_assigns;
	if (!n_assigns)
		return collect_vars(VAR_EXPORTED, VAR_UNSET);
	auto last_value = [&](const char *name) -> char * {
		for (int i = n_assigns - 1; i >= 0; --i)
			if (same_name(assigns[i], name))
				return assigns[i];
		return nullptr;
	};
	// An upper bound: every assignment and every record, even if some are skipped.
	size_t n = n_assigns;
	for (shell_var *head : var_table)
		for (shell_var *v = head; v; v = v->next)
			++n;
	char **vector = (char **)arena_alloc((n + 1) * sizeof(char *));
	n = 0;
	for (unsigned b = 0; b < VAR_BUCKETS; ++b) {
		// New names: each went in at the head when first assigned.
		for (int i = n_assigns - 1; i >= 0; --i) {
			if (var_bucket(assigns[i]) != b || find_var(assigns[i]))
				continue;
			bool first = true;
			for (int j = 0; j < i && first; ++j)
				first = !same_name(assigns[j], assigns[i]);
			// Only the first mention of a name gives its place, but the last gives its value: A=1
			// A=2 adds one entry, A=2.
			if (first)
				vector[n++] = last_value(assigns[i]);
		}
		for (shell_var *v = var_table[b]; v; v = v->next) {
			// An assigned name is included even if its record is unset or not exported.
			if (char *assigned = last_value(v->text))
				vector[n++] = assigned;
			else if ((v->flags & (VAR_EXPORTED | VAR_UNSET)) == VAR_EXPORTED)
				vector[n++] = (char *)v->text;
		}
	}
	vector[n] = nullptr;
	return vector;
}

static int compare_names(const void *a, const void *b)
{
	const unsigned char *x = *(const unsigned char *const *)a, *y = *(const unsigned char *const *)b;
	for (;; ++x, ++y) {
		// Reading "=" as the end puts A=x before A1=x; by plain bytes "1" would sort below "=".
		int cx = *x == '=' ? 0 : *x, cy = *y == '=' ? 0 : *y;
		if (cx != cy || !cx)
			return cx - cy;
	}
}

void print_vars(const char *prefix, int on, int off)
{
	char **vars = collect_vars(on, off);
	size_t n = 0;
	while (vars[n])
		++n;
	qsort(vars, n, sizeof(*vars), compare_names);
	for (size_t i = 0; i < n; ++i) {
		const char *eq = strchr(vars[i], '=');
		// Includes the "=": X=1 prints "X=" and then '1' in quotes. An unset variable prints its
		// bare name.
		int namelen = eq ? (int)(eq - vars[i] + 1) : (int)strlen(vars[i]);
		write_out_format("%s%s%.*s%s\n", prefix, *prefix ? " " : "", namelen, vars[i],
				 eq ? single_quote(eq + 1) : "");
	}
}

// Runs without a single quote go in single quotes, runs of them in double quotes: it's becomes
// 'it'"'"'s'. The test comes at the end of the loop so that an empty string still gives ''.
char *single_quote(const char *s)
{
	char *p = arena_start_text();
	do {
		size_t run = strcspn(s, "'");
		p = arena_putc('\'', p);
		p = arena_putmem(s, run, p);
		p = arena_putc('\'', p);
		s += run;
		size_t quotes = strspn(s, "'");
		if (!quotes)
			break;
		p = arena_putc('"', p);
		p = arena_putmem(s, quotes, p);
		p = arena_putc('"', p);
		s += quotes;
	} while (*s);
	return arena_claim_text(p);
}

void make_local(const char *arg)
{
	defer_interrupts();
	local_var *lv = (local_var *)heap_alloc(sizeof(*lv));
	if (arg[0] == '-' && !arg[1]) {
		char *copy = (char *)heap_alloc(OPTION_COUNT);
		memcpy(copy, shell_options, OPTION_COUNT);
		// A null var marks saved options for pop_local_vars.
		lv->var = nullptr;
		lv->saved_text = copy;
	} else {
		shell_var *v = find_var(arg);
		bool has_value = strchr(arg, '=') != nullptr;
		if (!v) {
			if (has_value)
				set_var_text(arg, VAR_STATIC_RECORD);
			else
				set_var(arg, nullptr, VAR_STATIC_RECORD);
			v = find_var(arg);
			// VAR_UNSET without VAR_STATIC_RECORD sends pop_local_vars to unset_var, as there is
			// no old value to restore.
			lv->saved_flags = VAR_UNSET;
			lv->saved_text = nullptr;
		} else {
			lv->saved_text = v->text;
			lv->saved_flags = v->flags;
			// The saved text must outlive assignments in the function, and the record must outlive
			// an unset, because lv points to both. Without a value the variable keeps showing the
			// outer one.
			v->flags |= VAR_STATIC_RECORD | VAR_STATIC_TEXT;
			if (has_value)
				set_var_text(arg, 0);
		}
		lv->var = v;
	}
	lv->next = local_vars;
	local_vars = lv;
	allow_interrupts();
}

// Works from the newest entry back, so a name made local twice ends with its outermost value.
void pop_local_vars(void)
{
	while (local_vars) {
		local_var *lv = local_vars;
		local_vars = lv->next;
		shell_var *v = lv->var;
		if (!v) {
			memcpy(shell_options, lv->saved_text, OPTION_COUNT);
			free((void *)lv->saved_text);
			options_changed();
		} else if ((lv->saved_flags & VAR_UNSET) && !(lv->saved_flags & VAR_STATIC_RECORD)) {
			unset_var(v->text);
		} else {
			if (v->on_change && lv->saved_text)
				v->on_change(value_of(lv->saved_text));
			// If nothing was assigned, the text is still the saved one and marked static, so it is
			// not freed.
			if (!(v->flags & (VAR_STATIC_TEXT | VAR_ARENA_TEXT)))
				free((void *)v->text);
			v->flags = lv->saved_flags;
			v->text = lv->saved_text;
		}
		free(lv);
	}
}

void set_params(char **vector)
{
	int n = 0;
	while (vector[n])
		++n;
	char **copy = (char **)heap_alloc((n + 1) * sizeof(char *));
	for (int i = 0; i < n; ++i)
		copy[i] = heap_strdup(vector[i]);
	copy[n] = nullptr;
	// Freed only after copying, since vector may hold the current parameters.
	free_params(&positional_params);
	positional_params.vector = copy;
	positional_params.count = n;
	positional_params.owned = true;
}

// Clearing owned makes a second call harmless; vectors not owned are left alone.
void free_params(param_set *params)
{
	if (!params->owned)
		return;
	for (char **p = params->vector; *p; ++p)
		free(*p);
	free(params->vector);
	params->owned = false;
}

bool is_number(const char *s)
{
	if (!*s)
		return false;
	for (; *s; ++s)
		if (*s < '0' || *s > '9')
			return false;
	return true;
}

int parse_number(const char *s)
{
	errno = 0;
	char *end;
	long v = is_number(s) ? strtol(s, &end, 10) : -1;
	// Where long has 32 bits errno reports the overflow, where it has 64 the comparison does:
	// 2147483647 passes, 2147483648 does not.
	if (!is_number(s) || errno || v > INT32_MAX)
		shell_error("Illegal number: %s", s);
	return (int)v;
}

// Appends to the open arena text without a terminator and returns the new end. The longest number
// takes 20 characters.
char *number_to_text(int64_t n, char *p)
{
	char buf[32];
	int len = format_into(buf, sizeof(buf), "%lld", (long long)n);
	return arena_putmem(buf, len, p);
}
