"""A second client of the shared log ring, written from its layout alone.

    ring_tool.py read        print the texts from first_msg to write_pos
    ring_tool.py header      print data_size first_msg write_pos
    ring_tool.py hold        take the reader semaphore, say "held", sleep
    ring_tool.py attach-rw   try to attach the segment for writing
    ring_tool.py create N    make an empty ring of N bytes

It runs inside the test's IPC namespace. The header is in the writer's byte
order, which need not be ours (an emulated big-endian syslogd): the order
that makes data_size equal the segment size minus 16 is the right one.
"""
import ctypes
import struct
import sys
import time

KEY = 0x414E4547
IPC_CREAT, IPC_NOWAIT, SEM_UNDO, SHM_RDONLY = 0o1000, 0o4000, 0x1000, 0o10000

libc = ctypes.CDLL(None, use_errno=True)
libc.shmat.restype = ctypes.c_void_p
libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]


class Sembuf(ctypes.Structure):
    _fields_ = [("sem_num", ctypes.c_ushort), ("sem_op", ctypes.c_short), ("sem_flg", ctypes.c_short)]


def semop(sem_id, *ops):
    arr = (Sembuf * len(ops))(*[Sembuf(*op) for op in ops])
    if libc.semop(sem_id, arr, len(ops)) != 0:
        sys.exit(f"semop: errno {ctypes.get_errno()}")


def segment_size(shm_id):
    for line in open("/proc/sysvipc/shm").read().splitlines()[1:]:
        f = line.split()
        if int(f[1]) == shm_id:
            return int(f[3])
    sys.exit("segment not listed")


def attach(flags):
    shm_id = libc.shmget(KEY, 0, 0)
    if shm_id < 0:
        sys.exit(f"shmget: errno {ctypes.get_errno()}")
    addr = libc.shmat(shm_id, None, flags)
    if addr in (None, ctypes.c_void_p(-1).value):
        sys.exit(f"shmat: errno {ctypes.get_errno()}")
    return shm_id, addr


def main():
    mode = sys.argv[1]
    if mode == "create":
        size = int(sys.argv[2])
        shm_id = libc.shmget(KEY, size, IPC_CREAT | 0o644)
        addr = libc.shmat(shm_id, None, 0)
        ctypes.memmove(addr, struct.pack("=iii", size - 16, 0, 0), 12)
        libc.semget(KEY, 2, IPC_CREAT | 0o666)
        return
    if mode == "attach-rw":
        attach(0)
        print("attached")
        return
    shm_id, addr = attach(SHM_RDONLY)
    sem_id = libc.semget(KEY, 0, 0)
    semop(sem_id, (1, 0, 0), (0, 1, SEM_UNDO))
    if mode == "hold":
        print("held", flush=True)
        time.sleep(1000)
    size = segment_size(shm_id)
    raw = ctypes.string_at(addr, size)
    semop(sem_id, (0, -1, IPC_NOWAIT | SEM_UNDO))
    order = "<" if struct.unpack("<i", raw[:4])[0] == size - 16 else ">"
    data_size, first, write = struct.unpack(order + "iii", raw[:12])
    assert data_size == size - 16, (data_size, size)
    if mode == "header":
        print(data_size, first, write)
        return
    data = raw[12:12 + data_size]
    out, pos, steps = [], first, 0
    while pos != write:
        end = data.find(b"\0", pos)
        end = data_size if end < 0 else end
        out.append(data[pos:end])
        pos = end + 1
        if pos >= data_size:
            pos = 0
        steps += 1
        assert steps <= data_size, "reader lost in the ring"
    sys.stdout.buffer.write(b"".join(out))


main()
