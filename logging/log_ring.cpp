// The writer side of the shared log ring (see log_ring.h).
#include "zl.h"
#include "logging/log_ring.h"

#include <sys/ipc.h>
#include <sys/shm.h>

struct sembuf log_ring_writer_down[3] = {{0, 0, 0}, {1, 0, 0}, {1, +1, 0}};
struct sembuf log_ring_writer_up[1] = {{1, -1, IPC_NOWAIT}};
struct sembuf log_ring_reader_down[2] = {{1, 0, 0}, {0, +1, SEM_UNDO}};
struct sembuf log_ring_reader_up[1] = {{0, -1, IPC_NOWAIT | SEM_UNDO}};

namespace {

log_ring_header *ring;
int ring_shm_id = -1;
int ring_sem_id = -1;

} // namespace

bool ring_attached(void)
{
	return ring != nullptr;
}

void ring_create(long long segment_size)
{
	// The notes on standard output here and in ring_destroy and
	// log_ring_store are worded as syslogd's console has always shown
	// them; whoever watches that console knows them so.
	if (ring) {
		puts("Buffer already allocated just grab the semaphore?");
		return;
	}
	if (segment_size > INT32_MAX || segment_size < (long long)sizeof(*ring) + 4) {
		errno = EINVAL;
		zl_perror_msg_and_die("shmget");
	}
	ring_shm_id = shmget(LOG_RING_KEY, segment_size, IPC_CREAT | LOG_RING_SEGMENT_MODE);
	if (ring_shm_id == -1)
		zl_perror_msg_and_die("shmget");
	void *addr = shmat(ring_shm_id, nullptr, 0);
	if (addr == (void *)-1)
		zl_perror_msg_and_die("shmat");
	ring = (log_ring_header *)addr;
	// 16, not the 12 bytes of the header: every reader of the ring sizes
	// the data area this way, so its last 4 bytes stay unused.
	ring->data_size = (int32_t)(segment_size - 16);
	ring->first_msg = 0;
	ring->write_pos = 0;
	ring_sem_id = semget(LOG_RING_KEY, 2, IPC_CREAT | IPC_EXCL | LOG_RING_SEM_MODE);
	if (ring_sem_id == -1 && errno == EEXIST)
		ring_sem_id = semget(LOG_RING_KEY, 2, 0);
	if (ring_sem_id == -1)
		zl_perror_msg_and_die("semget");
}

void log_ring_semop(int sem_id, struct sembuf *ops, size_t count, const char *name)
{
	while (semop(sem_id, ops, count) == -1)
		if (errno != EINTR)
			zl_perror_msg_and_die("semop[%s]", name);
}

void ring_append(const char *text)
{
	log_ring_semop(ring_sem_id, log_ring_writer_down, 3, "SMwdn");
	log_ring_store(ring, text, strlen(text));
	log_ring_semop(ring_sem_id, log_ring_writer_up, 1, "SMwup");
}

void ring_destroy(void)
{
	puts("Exiting Syslogd!");
	if (ring)
		shmdt(ring);
	ring = nullptr;
	if (ring_shm_id != -1)
		shmctl(ring_shm_id, IPC_RMID, nullptr);
	if (ring_sem_id != -1)
		semctl(ring_sem_id, 0, IPC_RMID);
	ring_shm_id = ring_sem_id = -1;
}

// Where a new text was written over the oldest messages, first_msg must
// move to the first old message that survives whole. The old messages lie
// between the end of the new text and its start, so the search walks
// forward from the end of the new text, wrapping at the end of the data
// area, and stops at the new text's start. A NUL in the last byte of the
// data area ends the first piece of a wrapped message: its second piece at
// offset 0 is no message of its own and goes with it. A message that begins
// right at the new write position goes too: keeping it would make
// first_msg equal write_pos, which reads as an empty ring.
bool log_ring_store(log_ring_header *r, const char *text, size_t len)
{
	char *data = log_ring_data(r);
	int32_t size = r->data_size;
	int32_t start = r->write_pos;
	int32_t oldest = r->first_msg;
	if ((long)len + 2 >= size)
		return true; // never stored: it would overwrite itself
	int32_t end = start + (int32_t)len + 1;
	int32_t next;
	bool wrapped = end >= size;
	if (!wrapped) {
		memcpy(data + start, text, len + 1);
		next = end;
	} else {
		int32_t head = size - start - 1;
		memcpy(data + start, text, head);
		data[size - 1] = '\0';
		memcpy(data, text + head, len - head + 1);
		next = end - size + 1;
	}
	r->write_pos = next;

	auto distance = [size](int32_t from, int32_t to) { return (to - from + size) % size; };
	if (oldest == start || distance(start, oldest) > distance(start, next))
		return true; // the ring was empty, or the new text stayed clear of the oldest
	for (int32_t pos = next;;) {
		while (pos != start && data[pos] != '\0')
			pos = (pos + 1) % size;
		if (pos == start) {
			fputs(wrapped ? "Weird! Can't find the terminator token from the beginning??? "
			              : "Weird! Can't find the terminator token??? ", stdout);
			r->first_msg = start;
			return false;
		}
		bool split = pos == size - 1;
		pos = (pos + 1) % size;
		if (pos == start || !split) {
			r->first_msg = pos;
			return true;
		}
	}
}
