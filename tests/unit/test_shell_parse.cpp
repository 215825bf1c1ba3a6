// The shell's lexer and parser: source text in, command tree (or the
// syntax error) out, as tables.
#include <gtest/gtest.h>

#include "shell_harness.h"

namespace {

// command_text returns a heap string, which is copied and freed here.
std::string word(union node *w)
{
	char *t = command_text(w);
	std::string s = t;
	free(t);
	return s;
}

std::string words(union node *w)
{
	std::string s;
	for (; w; w = w->word.next)
		s += (s.empty() ? "" : " ") + word(w);
	return s;
}

// command_text renders the whole list at once, with a blank before each redirection, so dump can
// append the result directly. It shows a here-document only as <<..., which is why the bodies are
// added afterwards, tagged by whether they will be expanded.
std::string redirs(union node *r)
{
	if (!r)
		return "";
	char *t = command_text(r);
	std::string s = t;
	free(t);
	// The list is followed through file.next even for here-document nodes, so the redirection
	// kinds must keep their next pointer in the same place within the union.
	for (; r; r = r->file.next)
		if (r->type == NODE_HERE_LITERAL || r->type == NODE_HERE_EXPAND)
			s += std::string(r->type == NODE_HERE_LITERAL ? "[lit:" : "[exp:") +
			     word(r->here.here_body) + "]";
	return s;
}

// A tree as a compact S-expression; words in their display form.
std::string dump(union node *n)
{
	// Null is a legal tree: a blank line, an if without else, or a case branch with an empty body.
	if (!n)
		return "-";
	switch (n->type) {
	case NODE_SIMPLE: {
		std::string s = "(simple";
		if (n->simple.assigns)
			s += " {" + words(n->simple.assigns) + "}";
		if (n->simple.args)
			s += " " + words(n->simple.args);
		return s + redirs(n->simple.redirs) + ")";
	}
	case NODE_PIPELINE: {
		std::string s = n->pipeline.background ? "(pipe&" : "(pipe";
		for (node_list *l = n->pipeline.commands; l; l = l->next)
			s += " " + dump(l->node);
		return s + ")";
	}
	// These three kinds share one layout, an inner command plus its redirections, and differ only
	// in the tag printed.
	case NODE_REDIRECTED: return "(redir " + dump(n->redirected.inner) + redirs(n->redirected.redirs) + ")";
	case NODE_BACKGROUND: return "(bg " + dump(n->redirected.inner) + redirs(n->redirected.redirs) + ")";
	case NODE_SUBSHELL: return "(sub " + dump(n->redirected.inner) + redirs(n->redirected.redirs) + ")";
	case NODE_AND_IF: return "(and " + dump(n->binary.left) + " " + dump(n->binary.right) + ")";
	case NODE_OR_IF: return "(or " + dump(n->binary.left) + " " + dump(n->binary.right) + ")";
	case NODE_SEQUENCE: return "(seq " + dump(n->binary.left) + " " + dump(n->binary.right) + ")";
	case NODE_IF:
		return "(if " + dump(n->if_.test) + " " + dump(n->if_.then_part) + " " + dump(n->if_.else_part) + ")";
	case NODE_WHILE: return "(while " + dump(n->binary.left) + " " + dump(n->binary.right) + ")";
	case NODE_UNTIL: return "(until " + dump(n->binary.left) + " " + dump(n->binary.right) + ")";
	case NODE_FOR: return std::string("(for ") + n->for_.var + " [" + words(n->for_.args) + "] " + dump(n->for_.body) + ")";
	case NODE_CASE: {
		std::string s = "(case " + word(n->case_.expr);
		// Each branch prints its patterns in brackets and then its body, so "a|b) one;;" becomes
		// [a b] (simple one).
		for (union node *c = n->case_.cases; c; c = c->case_item.next)
			s += " [" + words(c->case_item.pattern) + "] " + dump(c->case_item.body);
		return s + ")";
	}
	// A definition is stored as a word node: text holds the function's name and next points to its
	// body, not to another word.
	case NODE_FUNCTION_DEF: return std::string("(def ") + n->word.text + " " + dump(n->word.next) + ")";
	case NODE_NOT: return "(not " + dump(n->not_.negated) + ")";
	}
	return "?";
}

// Filled while the commands are read. After an error parse returns only the message, and the trees
// gathered up to then are not reported.
std::string parsed;

// Every command of src, one dump per line; or the error message.
std::string parse(const char *src)
{
	parsed.clear();
	bool raised;
	// Gives the messages their "t: " prefix, which is followed by the line number.
	diag_name = "t";
	std::string err = shell_test::run_caught(
		[src] {
			set_string_input(src);
			for (;;) {
				union node *n = parse_command(0);
				// The end of input is a marker node of its own, because null already stands for an
				// empty line. Stopping at null would end "\n\na\n" before its only command, where
				// "-", "-" and (simple a) are expected.
				if (n == NODE_END_OF_INPUT)
					break;
				parsed += dump(n);
				parsed += "\n";
			}
		},
		&raised);
	return raised ? err : parsed;
}

struct tree_case {
	const char *src;
	// One line for each command read. A semicolon joins commands into one tree while a newline
	// ends it, so "a; b\nc" yields two lines.
	const char *tree;
};

// Words appear in display form: quotes become double quotes, $10 becomes ${10}, and a redirection
// names its descriptor even if the source left it out. Only a single unquoted digit touching the
// operator is a descriptor, so "echo 12>file" passes 12 as an argument and redirects 1. Command
// substitutions are shortened to $(...).
const tree_case tree_cases[] = {
	{"a=1 b=2 cmd c=3", "(simple {a=1 b=2} cmd c=3)\n"},
	{"echo 2>file", "(simple echo 2>file)\n"},
	{"echo 12>file", "(simple echo 12 1>file)\n"},
	{"echo '2'>file", "(simple echo \"2\" 1>file)\n"},
	{"cat <f >>g 3<>h 2>&1 4>&- >|i <&5", "(simple cat 0<f 1>>g 3<>h 2>&1 4>&- 1>|i 0<&5)\n"},
	{"echo >&$fd", "(simple echo 1>&${fd})\n"},
	{"{ echo a; } > f", "(redir (simple echo a) 1>f)\n"},
	{"( echo a ) > f", "(sub (simple echo a) 1>f)\n"},
	{"a && b || c", "(or (and (simple a) (simple b)) (simple c))\n"},
	{"! a | b", "(not (pipe (simple a) (simple b)))\n"},
	{"a | b &", "(pipe& (simple a) (simple b))\n"},
	{"a & b", "(seq (bg (simple a)) (simple b))\n"},
	{"{ a; } >f &", "(bg (simple a) 1>f)\n"},
	{"a; b\nc", "(seq (simple a) (simple b))\n(simple c)\n"},
	{"\n\na\n", "-\n-\n(simple a)\n"},
	{"if a; then b; elif c; then d; else e; fi", "(if (simple a) (simple b) (if (simple c) (simple d) (simple e)))\n"},
	{"if a\nthen\nb\nfi", "(if (simple a) (simple b) -)\n"},
	{"while a; do b; done", "(while (simple a) (simple b))\n"},
	{"until a; do b; done >f", "(redir (until (simple a) (simple b)) 1>f)\n"},
	{"for i; do echo $i; done", "(for i [\"${@}\"] (simple echo ${i}))\n"},
	{"for i in a 'b c'; do :; done", "(for i [a \"b c\"] (simple :))\n"},
	{"case x in (x) echo y;; esac", "(case x [x] (simple echo y))\n"},
	{"case $v in\na|b) one;;\n*) ;;\nesac", "(case ${v} [a b] (simple one) [*] -)\n"},
	{"case x in x) a\nesac", "(case x [x] (simple a))\n"},
	{"f() { :; }", "(def f (simple :))\n"},
	{"cd() { :; }", "(def cd (simple :))\n"},
	{"f() (a) >g", "(def f (sub (simple a) 1>g))\n"},
	{"echo ${x} ${x:-a} ${x+b} ${#x} ${x##*/} ${x%.c} $# ${#} $10 $@",
	 "(simple echo ${x} ${x:-a} ${x+b} ${#x} ${x##*/} ${x%.c} ${#} ${#} ${10} ${@})\n"},
	{"echo \"$x\" \"a${y:=z}b\" '$q' \\$", "(simple echo \"${x}\" \"a${y:=z}b\" \"\\$q\" \\$)\n"},
	{"echo $(a) \"$(b)\" `c` $((1+(2))) \"$((3))\"", "(simple echo $(...) \"\"$(...)\"\" $(...) $((1+(2))) \"$((3))\")\n"},
	{"echo $(( $((1)) + 2 ))", "(simple echo $(( (1) + 2 )))\n"},
	{"echo a#b # comment\n", "(simple echo a#b)\n"},
	{"echo a\\\nb", "(simple echo ab)\n"},
	{"echo $ $. a$", "(simple echo \\$ \\$. a\\$)\n"},
	{"cat <<EOF\nhello $x\nEOF\n", "(simple cat <<...[exp:hello \"${x}\n\"])\n"},
	{"cat <<'EOF'\n$x \"q\"\nEOF\n", "(simple cat <<...[lit:\\$x \\\"q\\\"\n])\n"},
	{"cat <<-E\n\t\tab\n\tE\n", "(simple cat <<...[exp:ab\n])\n"},
	{"cat <<E\nE \nE\n", "(simple cat <<...[exp:E \n])\n"},
	{"cat <<A; cat <<B\na\nA\nb\nB\n", "(seq (simple cat <<...[exp:a\n]) (simple cat <<...[exp:b\n]))\n"},
	{"cat <<E\nno end", "(simple cat <<...[exp:no end])\n"},
	{"x=$(cat <<E\nin\nE\n)", "(simple {x=$(...)})\n"},
};

TEST(ShellParse, Trees)
{
	for (const auto &c : tree_cases)
		EXPECT_EQ(parse(c.src), c.tree) << c.src;
}

TEST(ShellParse, Aliases)
{
	set_alias("ll", "ls -l");
	// The trailing blank makes the next word open to alias expansion too, so "n ll" becomes nice
	// ls -l.
	set_alias("n", "nice ");
	set_alias("e", "");
	// An alias is not expanded again inside its own text, so this one ends after a single step.
	set_alias("self", "self x");
	EXPECT_EQ(parse("ll a"), "(simple ls -l a)\n");
	EXPECT_EQ(parse("n ll"), "(simple nice ls -l)\n");
	// Only the command word is looked up, and a quoted one, as tried below, is left alone.
	EXPECT_EQ(parse("echo ll"), "(simple echo ll)\n");
	EXPECT_EQ(parse("e a"), "(simple a)\n");
	EXPECT_EQ(parse("self"), "(simple self x)\n");
	EXPECT_EQ(parse("'ll'"), "(simple \"ll\")\n");
	// The alias table outlives the test, so it is emptied before other tests parse the same names.
	remove_all_aliases();
	EXPECT_EQ(parse("ll"), "(simple ll)\n");
}

struct error_case {
	const char *src;
	const char *error;
};

const error_case error_cases[] = {
	{"if true; then fi", "t: 1: Syntax error: \"fi\" unexpected\n"},
	{"echo a; fi", "t: 1: Syntax error: \"fi\" unexpected\n"},
	{"echo a & }", "t: 1: Syntax error: \"}\" unexpected\n"},
	{"a )", "t: 1: Syntax error: \")\" unexpected\n"},
	{"while a; do b; fi", "t: 1: Syntax error: \"fi\" unexpected (expecting \"done\")\n"},
	{"(a", "t: 1: Syntax error: end of file unexpected (expecting \")\")\n"},
	{"a |", "t: 1: Syntax error: end of file unexpected\n"},
	{"a && ;", "t: 1: Syntax error: \";\" unexpected\n"},
	{"echo >", "t: 1: Syntax error: end of file unexpected\n"},
	{"case a b", "t: 1: Syntax error: word unexpected (expecting \"in\")\n"},
	{"for 1x in a; do :; done", "t: 1: Syntax error: Bad for loop variable\n"},
	{"for 'i' in a; do :; done", "t: 1: Syntax error: Bad for loop variable\n"},
	{"exit() { :; }", "t: 1: Syntax error: Bad function name\n"},
	{"a-b() { :; }", "t: 1: Syntax error: Bad function name\n"},
	{"echo 'abc", "t: 1: Syntax error: Unterminated quoted string\n"},
	{"echo \"abc\n\n", "t: 1: Syntax error: Unterminated quoted string\n"},
	{"echo $((1+2)", "t: 1: Syntax error: Missing '))'\n"},
	{"echo ${x", "t: 1: Syntax error: Bad substitution\n"},
	{"echo ${x:-a", "t: 1: Syntax error: Missing '}'\n"},
	{"echo ${x!}", "t: 1: Syntax error: Bad substitution\n"},
	{"echo ${x:!}", "t: 1: Syntax error: Bad substitution\n"},
	{"echo ${}", "t: 1: Syntax error: Bad substitution\n"},
	{"echo `abc", "t: 1: Syntax error: EOF in backquote substitution\n"},
	{"echo $(abc", "t: 1: Syntax error: end of file unexpected (expecting \")\")\n"},
	{"echo $(echo 'x", "t: 1: Syntax error: Unterminated quoted string\n"},
	{"cat <<$x\n", "t: 1: Syntax error: Illegal eof marker for << redirection\n"},
	{"cat <<''\n", "t: 1: Syntax error: Illegal eof marker for << redirection\n"},
	// Lines continued inside a word still count.
	{"echo a\\\nb\\\nc; fi", "t: 3: Syntax error: \"fi\" unexpected\n"},
	{"echo \"a\\\nb\"\nfi", "t: 3: Syntax error: \"fi\" unexpected\n"},
	{"a\n\n(", "t: 3: Syntax error: end of file unexpected\n"},
};

TEST(ShellParse, SyntaxErrors)
{
	// Commands that parse before the error leave no trace in the result: "a\n\n(" gives the
	// message alone.
	for (const auto &c : error_cases)
		EXPECT_EQ(parse(c.src), c.error) << c.src;
}

TEST(ShellParse, HereDocumentMarkerLength)
{
	// A marker of 79 characters is the longest accepted; the one of 80 below is refused as soon as
	// it is read, without a look for the document's body.
	std::string ok = "cat <<" + std::string(79, 'M') + "\nx\n" + std::string(79, 'M') + "\n";
	EXPECT_EQ(parse(ok.c_str()), "(simple cat <<...[exp:x\n])\n");
	std::string bad = "cat <<" + std::string(80, 'M') + "\n";
	EXPECT_EQ(parse(bad.c_str()), "t: 1: Syntax error: Illegal eof marker for << redirection\n");
}

TEST(ShellParse, HostileInput)
{
	// Deep nesting is refused with an error, not a crash.
	std::string deep(100000, '(');
	// Only the common part of the message is checked, not which limit or missing token stopped the
	// parser.
	EXPECT_NE(parse(deep.c_str()).find("Syntax error: "), std::string::npos);
	std::string subs;
	for (int i = 0; i < 20000; ++i)
		subs += "$(";
	EXPECT_NE(parse(subs.c_str()).find("Syntax error: "), std::string::npos);
	std::string nested = "echo ";
	// In contrast to the unclosed runs above, 200 closed levels must still parse; the display
	// folds them into the outermost $(...).
	for (int i = 0; i < 200; ++i)
		nested += "$(echo ";
	nested += std::string(200, ')');
	EXPECT_EQ(parse(nested.c_str()), "(simple echo $(...))\n");
	std::string params = "echo ";
	for (int i = 0; i < 5000; ++i)
		params += "${x:-";
	params += std::string(5000, '}');
	// Twenty characters cover "(simple echo " with 13, the first "${x:-" with 5 and the start of
	// the second parameter with 2.
	EXPECT_EQ(parse(params.c_str()).substr(0, 20), "(simple echo ${x:-${");
	std::string big = "echo " + std::string(1 << 20, 'a');
	// The 15 extra characters are "(simple echo " with 13, the closing bracket and the newline.
	EXPECT_EQ(parse(big.c_str()).size(), (1u << 20) + 15);
	// Bytes above 0x7f are ordinary word characters and must come out unchanged.
	EXPECT_EQ(parse("echo \x81\x88 x"), "(simple echo \x81\x88 x)\n");
}

TEST(ShellParse, CommandText)
{
	struct {
		// The text is a summary and not a copy of the source: leading assignments and the final &
		// are left out, and a function body becomes "...".
		const char *src, *text;
	} cases[] = {
		{"sleep 5 2>&- &", "sleep 5 2>&-"},
		{"a=1 echo $x \"$y\" | cat >f", "echo ${x} \"${y}\" | cat 1>f"},
		{"if a; then b; else c; fi", "if a; then b; else c; fi"},
		{"while a; do b; done", "while a; do b; done"},
		{"for i in 1 2; do b && c || d; done", "for i in 1 2; do b && c || d; done"},
		{"case x in a) b;; c) d;; esac", "case x in a) b;; c) d;; esac"},
		{"(a; b)", "(a; b)"},
		{"! a", "!a"},
		{"f() { a; }", "f() { ... }"},
		{"cat <<E\nx\nE\n", "cat <<..."},
	};
	for (const auto &c : cases) {
		// Keeps its value from row to row, so if a row raised, the comparison below would see the
		// text of the previous one.
		static std::string text;
		bool raised;
		shell_test::run_caught(
			[&c] {
				set_string_input(c.src);
				// Only the first command of the source is read, which is why each row holds
				// exactly one.
				char *t = command_text(parse_command(0));
				text = t;
				free(t);
			},
			&raised);
		EXPECT_FALSE(raised) << c.src;
		EXPECT_EQ(text, c.text) << c.src;
	}
}

} // namespace
