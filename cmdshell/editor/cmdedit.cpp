// Line editing: the key loop, the terminal modes and the output
// primitives that keep track of the cursor's row and column, so that lines
// longer than the terminal width can be edited anywhere.
#include "zl.h"

#include <csignal>
#include <pwd.h>
#include <termios.h>

#include "cmdedit.h"
#include "cmdedit_int.h"

const char *cmdedit_path_lookup;

constinit cmdedit_state cmdedit;

enum { SETUP_ATEXIT = 1, SETUP_WINCH = 2, SETUP_TERM_SAVED = 4 };
static unsigned setup_flags;
static termios saved_termios, edit_termios;
static struct sigaction previous_winch;
static sigset_t mask_before_read;

#define CTRL_KEY(c) ((c) & 0x1f)
enum { KEY_ESC = 27, KEY_DEL = 127, KEY_CSI = 155 };

// ------------------------------------------------------------ output

void edit_beep(void)
{
	putchar('\a');
}

// Past the end of the line a blank is printed.
static void put_line_char(int at)
{
	putchar(at < cmdedit.len ? cmdedit.line[at] : ' ');
}

// Prints the character under the cursor and moves the cursor on. At the
// right margin the following character and a backspace are printed too:
// that puts the terminal's cursor on the new row now, whatever the
// terminal does with its last column.
static void emit_char(void)
{
	put_line_char(cmdedit.pos++);
	if (++cmdedit.col >= cmdedit.width) {
		++cmdedit.row;
		cmdedit.col = 0;
		put_line_char(cmdedit.pos);
		putchar('\b');
	}
}

void edit_move_left(int n)
{
	if (n > cmdedit.pos)
		n = cmdedit.pos;
	if (n <= 0)
		return;
	cmdedit.pos -= n;
	if (cmdedit.col >= n) {
		cmdedit.col -= n;
		if (n < 4)
			while (n--)
				putchar('\b');
		else
			printf("\033[%dD", n);
		return;
	}
	// Crossing rows: to column 0 of this row, then up and right.
	if (cmdedit.col) {
		putchar('\r');
		n -= cmdedit.col;
	}
	int rows = (n + cmdedit.width - 1) / cmdedit.width;
	printf("\033[%dA", rows);
	cmdedit.row -= rows;
	cmdedit.col = cmdedit.width * rows - n;
	if (cmdedit.col) // "\e[0C" would still move one column
		printf("\033[%dC", cmdedit.col);
}

static void move_right(void)
{
	if (cmdedit.pos < cmdedit.len)
		emit_char();
}

void edit_move_to_end(void)
{
	while (cmdedit.pos < cmdedit.len)
		emit_char();
}

void edit_new_line(void)
{
	edit_move_to_end();
	if (cmdedit.col)
		putchar('\n');
}

// A prompt wider than the terminal wraps too: the cursor starts on the
// row and column where the prompt ends.
static void draw_prompt(void)
{
	fwrite(cmdedit.prompt, 1, cmdedit.prompt_len, stdout);
	cmdedit.pos = 0;
	cmdedit.col = cmdedit.prompt_width % cmdedit.width;
	cmdedit.row = cmdedit.prompt_width / cmdedit.width;
}

// Redraws prompt and line from the prompt's first row, which is rows
// above the cursor, and leaves the cursor back characters before the end.
void edit_redraw(int rows, int back)
{
	if (rows > 0)
		printf("\033[%dA", rows);
	putchar('\r');
	draw_prompt();
	edit_move_to_end();
	fputs("\033[J", stdout);
	edit_move_left(back);
}

// ----------------------------------------------------------- editing

static void delete_under_cursor(void)
{
	int at = cmdedit.pos;
	if (at == cmdedit.len)
		return;
	memmove(cmdedit.line + at, cmdedit.line + at + 1, cmdedit.len - at);
	--cmdedit.len;
	edit_move_to_end();
	emit_char(); // a blank over the old last character
	edit_move_left(cmdedit.pos - at);
}

static void delete_before_cursor(void)
{
	if (cmdedit.pos > 0) {
		edit_move_left(1);
		delete_under_cursor();
	}
}

static void insert_char(unsigned char c)
{
	if (cmdedit.len >= CMDEDIT_MAX_LINE)
		return;
	int at = cmdedit.pos;
	memmove(cmdedit.line + at + 1, cmdedit.line + at, cmdedit.len - at + 1);
	cmdedit.line[at] = (char)c;
	++cmdedit.len;
	if (at + 1 == cmdedit.len) {
		emit_char();
		return;
	}
	edit_move_to_end();
	edit_move_left(cmdedit.len - at - 1);
}

static bool is_blank(unsigned char c)
{
	return c == ' ' || c == '\t';
}

static void delete_word_before_cursor(void)
{
	while (cmdedit.pos > 0 && is_blank(cmdedit.line[cmdedit.pos - 1]))
		delete_before_cursor();
	while (cmdedit.pos > 0 && !is_blank(cmdedit.line[cmdedit.pos - 1]))
		delete_before_cursor();
}

static void cut_before_cursor(void)
{
	if (cmdedit.pos == 0)
		return;
	memmove(cmdedit.line, cmdedit.line + cmdedit.pos, cmdedit.len - cmdedit.pos + 1);
	cmdedit.len -= cmdedit.pos;
	edit_redraw(cmdedit.row, cmdedit.len);
}

// ------------------------------------------------------ window size

// The width always follows the terminal (get_terminal_width_height never
// gives less than 2 columns). On a real SIGWINCH the line is redrawn from
// the row the cursor would now be on, or the row it was on if lower.
static void window_resized(int sig)
{
	int saved_errno = errno; // the interrupted read looks at it
	cmdedit.width = get_terminal_width_height(0, nullptr, nullptr);
	if (sig == SIGWINCH) {
		int row = (cmdedit.pos + cmdedit.prompt_width) / cmdedit.width;
		edit_redraw(row > cmdedit.row ? row : cmdedit.row, cmdedit.len - cmdedit.pos);
		fflush(stdout);
	}
	errno = saved_errno;
}

// ------------------------------------------------ terminal and signals

// Signals whose default action ends the process: while a line is edited,
// one of them first puts the terminal back, then ends the process as usual.
static const int fatal_signals[] = {SIGHUP, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2};
static bool fatal_caught[sizeof(fatal_signals) / sizeof(fatal_signals[0])];

static void fatal_signal(int sig)
{
	tcsetattr(0, TCSANOW, &saved_termios);
	signal(sig, SIG_DFL);
	raise(sig);
}

static void catch_fatal_signals(bool on)
{
	for (unsigned i = 0; i < sizeof(fatal_signals) / sizeof(fatal_signals[0]); ++i) {
		struct sigaction sa = {};
		if (on) {
			sigaction(fatal_signals[i], nullptr, &sa);
			fatal_caught[i] = sa.sa_handler == SIG_DFL;
			if (!fatal_caught[i])
				continue;
			sa.sa_handler = fatal_signal;
			sa.sa_flags = SA_NODEFER;
			sigemptyset(&sa.sa_mask);
			sigaction(fatal_signals[i], &sa, nullptr);
		} else if (fatal_caught[i]) {
			sa.sa_handler = SIG_DFL;
			sigaction(fatal_signals[i], &sa, nullptr);
			fatal_caught[i] = false;
		}
	}
}

void restore_terminal(void)
{
	if (setup_flags & SETUP_TERM_SAVED) {
		tcsetattr(0, TCSANOW, &saved_termios);
		setup_flags &= ~SETUP_TERM_SAVED;
	}
	if (setup_flags & SETUP_WINCH) {
		sigaction(SIGWINCH, &previous_winch, nullptr);
		catch_fatal_signals(false);
		sigprocmask(SIG_SETMASK, &mask_before_read, nullptr);
		setup_flags &= ~SETUP_WINCH;
	}
	fflush(stdout);
}

static void enter_edit_mode(void)
{
	edit_termios = saved_termios;
	edit_termios.c_lflag &= ~(ICANON | ECHO | ECHONL | ISIG);
	edit_termios.c_cc[VMIN] = 1;
	edit_termios.c_cc[VTIME] = 0;
	edit_termios.c_cc[VINTR] = _POSIX_VDISABLE;
	tcsetattr(0, TCSANOW, &edit_termios);
	setup_flags |= SETUP_TERM_SAVED;
}

// The window-size handler may draw, so it runs only while the editor
// waits for a key: SIGWINCH stays blocked while keys are processed.
static void install_handlers(void)
{
	sigset_t winch;
	sigemptyset(&winch);
	sigaddset(&winch, SIGWINCH);
	sigprocmask(SIG_BLOCK, &winch, &mask_before_read);
	window_resized(0);
	struct sigaction sa = {};
	sa.sa_handler = window_resized;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGWINCH, &sa, &previous_winch);
	catch_fatal_signals(true);
	setup_flags |= SETUP_WINCH;
}

static void fetch_user_data(void)
{
	if (setup_flags & SETUP_ATEXIT)
		return;
	cmdedit.euid = geteuid();
	my_getpwuid(cmdedit.user, cmdedit.euid, sizeof(cmdedit.user));
	struct passwd *pw = getpwuid(cmdedit.euid);
	if (pw && pw->pw_dir)
		cmdedit.home = zl_xstrdup(pw->pw_dir);
	cmdedit.uid = getuid();
	cmdedit.gid = getgid();
	atexit(restore_terminal);
	setup_flags |= SETUP_ATEXIT;
}

// Reads one byte; false at end of input or on a failed read.
static bool read_key(unsigned char *c)
{
	fflush(stdout);
	sigset_t winch;
	sigemptyset(&winch);
	sigaddset(&winch, SIGWINCH);
	sigprocmask(SIG_UNBLOCK, &winch, nullptr);
	ssize_t n = safe_read(0, c, 1);
	int saved_errno = errno;
	sigprocmask(SIG_BLOCK, &winch, nullptr);
	errno = saved_errno;
	return n == 1;
}

// ------------------------------------------------------ key handling

enum key_result { KEY_GO_ON, KEY_ACCEPT, KEY_ABANDON, KEY_END };

// ESC has been read. Returns the final byte of the sequence, or 0 for a
// sequence that is void (it beeps). "ESC [ digit ~" gives the digit. A
// longer control sequence such as "ESC [ 1 ; 5 C" or "ESC [ 200 ~" is read
// up to its final byte, so that none of it lands in the line.
static int read_escape(bool *failed)
{
	unsigned char c;
	*failed = !read_key(&c);
	if (*failed)
		return 0;
	if (c == '[' || c == 'O') {
		*failed = !read_key(&c);
		if (*failed)
			return 0;
	}
	if (c < '1' || c > '9')
		return c;
	unsigned char next;
	*failed = !read_key(&next);
	if (*failed)
		return 0;
	if (next == '~')
		return c;
	// Parameter and intermediate bytes run up to the final byte (at most
	// a few dozen, to stay bounded on nonsense input).
	for (int i = 0; i < 32 && next >= 0x20 && next <= 0x3f; ++i) {
		*failed = !read_key(&next);
		if (*failed)
			return 0;
	}
	return 0;
}

static key_result escape_key(void)
{
	bool failed;
	int c = read_escape(&failed);
	if (failed)
		return KEY_END;
	switch (c) {
	case '\t':
		complete_word();
		return KEY_GO_ON;
	case 'A':
		history_back();
		break;
	case 'B':
		history_forward();
		break;
	case 'C':
		move_right();
		break;
	case 'D':
		edit_move_left(1);
		break;
	case '3':
		delete_under_cursor();
		break;
	case '1':
	case 'H':
		edit_move_left(cmdedit.pos);
		break;
	case '4':
	case 'F':
		edit_move_to_end();
		break;
	default:
		edit_beep();
		break;
	}
	cmdedit.tab_pressed = false;
	return KEY_GO_ON;
}

static key_result handle_key(unsigned char c)
{
	switch (c) {
	case '\t':
		complete_word();
		return KEY_GO_ON;
	case KEY_ESC:
		return escape_key();
	case '\n':
	case '\r':
		edit_new_line();
		return KEY_ACCEPT;
	case CTRL_KEY('A'):
		edit_move_left(cmdedit.pos);
		break;
	case CTRL_KEY('B'):
		edit_move_left(1);
		break;
	case CTRL_KEY('C'):
		edit_new_line();
		cmdedit.len = 0;
		cmdedit.line[0] = '\0';
		return KEY_ABANDON;
	case CTRL_KEY('D'):
		if (cmdedit.len == 0) {
			errno = 0;
			return KEY_END;
		}
		delete_under_cursor();
		break;
	case CTRL_KEY('E'):
		edit_move_to_end();
		break;
	case CTRL_KEY('F'):
		move_right();
		break;
	case CTRL_KEY('H'):
	case KEY_DEL:
		delete_before_cursor();
		break;
	case CTRL_KEY('K'):
		cmdedit.len = cmdedit.pos;
		cmdedit.line[cmdedit.len] = '\0';
		fputs("\033[J", stdout);
		break;
	case CTRL_KEY('L'):
		fputs("\033[H", stdout);
		edit_redraw(0, cmdedit.len - cmdedit.pos);
		break;
	case CTRL_KEY('N'):
		history_forward();
		break;
	case CTRL_KEY('P'):
		history_back();
		break;
	case CTRL_KEY('U'):
		cut_before_cursor();
		break;
	case CTRL_KEY('W'):
		delete_word_before_cursor();
		break;
	default:
		if ((c >= 32 && c <= 126) || (c >= 128 && c != KEY_CSI))
			insert_char(c);
		break;
	}
	cmdedit.tab_pressed = false;
	return KEY_GO_ON;
}

int cmdedit_read_input(const char *prompt, char *buf)
{
	if (tcgetattr(0, &saved_termios) != 0)
		return CMDEDIT_NOT_A_TERMINAL;
	cmdedit.row = 0;
	cmdedit.len = 0;
	cmdedit.line = buf;
	buf[0] = '\0';
	enter_edit_mode();
	cmdedit.col = 0;
	if (!(setup_flags & SETUP_WINCH))
		install_handlers();
	fetch_user_data();
	expand_prompt(prompt);
	draw_prompt();

	key_result result = KEY_GO_ON;
	while (result == KEY_GO_ON) {
		unsigned char c;
		result = read_key(&c) ? handle_key(c) : KEY_END;
	}

	tcsetattr(0, TCSANOW, &saved_termios);
	setup_flags &= ~SETUP_TERM_SAVED;
	int saved_errno = errno;
	if (result == KEY_END)
		cmdedit.len = 0;
	history_add_line();
	complete_free();
	int length = cmdedit.len;
	if (result == KEY_ACCEPT) {
		buf[length++] = '\n';
		buf[length] = '\0';
	} else if (result == KEY_END) {
		buf[0] = '\0';
		length = -1;
	} else {
		saved_errno = EINTR;
	}
	free(cmdedit.prompt);
	cmdedit.prompt = nullptr;
	restore_terminal();
	errno = saved_errno;
	return length;
}

int cmdedit_read_line(const char *prompt, const char *path, char *buf, int size)
{
	cmdedit_path_lookup = path;
	int n = cmdedit_read_input(prompt, buf);
	if (n == CMDEDIT_NOT_A_TERMINAL) {
		fetch_user_data();
		expand_prompt(prompt);
		fflush(stdout);
		fwrite(cmdedit.prompt, 1, cmdedit.prompt_len, stderr);
		free(cmdedit.prompt);
		cmdedit.prompt = nullptr;
		return safe_read(0, buf, size);
	}
	if (n < 0 && errno == 0)
		return 0;
	return n;
}
