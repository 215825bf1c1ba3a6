"""tftpd: one upload per start, from real TFTP clients and from a raw
client that sends exactly the packets a case needs."""
import os
import subprocess
import time

import pytest

from tftp_support import (
    RRQ, WRQ, LossyRelay, RawClient, Tftpd, ack_number, error_of, terminate,
    payload_of as payload,
)

TAG = 256
IMAGE_MAX = 8 * 1024 * 1024
CONFIG_MAX = 64 * 1024


@pytest.fixture
def flash(tmp_path):
    d = tmp_path / "flash"
    d.mkdir()
    return d


@pytest.fixture
def server(bindir, flash):
    servers = []

    def start(**settings):
        s = Tftpd(bindir, flash, **settings)
        servers.append(s)
        return s

    yield start
    for s in servers:
        if s.proc.poll() is None:
            s.proc.kill()
            s.proc.wait()


def config_text(size):
    body = b"<?xml version=\"1.0\"?>\n<config>\n"
    body += b"  <entry>x</entry>\n" * ((size - len(body)) // 19 + 1)
    return body[:size]


def messages(flash):
    p = flash / "messages"
    return p.read_text().splitlines() if p.exists() else []


def flash_files(flash):
    return sorted(p.name for p in flash.iterdir())


def tftp_hpa_put(port, local, remote="upload"):
    return subprocess.run(
        ["tftp", "-m", "binary", "127.0.0.1", str(port), "-c", "put", str(local), remote],
        capture_output=True, timeout=120,
    )


def test_firmware_image_from_tftp_hpa(server, flash, tmp_path):
    image = payload(3 * 1024 * 1024 + 123)
    (tmp_path / "fw.bin").write_bytes(image)
    s = server()
    client = tftp_hpa_put(s.port, tmp_path / "fw.bin")
    status, out, _ = s.finish()
    assert client.returncode == 0
    assert status == 0
    assert (flash / "image.bin").read_bytes() == image
    assert messages(flash) == ["load-starting lo", "load-done"]
    assert f"{IMAGE_MAX + TAG} bytes allocated for image\n" in out
    assert f"Total upload size: {len(image)} bytes\n" in out
    assert flash_files(flash) == ["image.bin", "messages"]


def test_configuration_file_from_atftp(server, flash, tmp_path):
    config = b"  \n" + config_text(20000)
    (tmp_path / "cfg.xml").write_bytes(config)
    s = server()
    client = subprocess.run(
        ["atftp", "-p", "-l", str(tmp_path / "cfg.xml"), "-r", "cfg.xml", "127.0.0.1", str(s.port)],
        capture_output=True, timeout=60,
    )
    status, out, _ = s.finish()
    assert client.returncode == 0, client.stderr
    assert status == 0
    assert (flash / "config.bin").read_bytes() == config
    assert messages(flash) == []  # no image load for a configuration file
    assert f"{CONFIG_MAX} bytes allocated for image\n" in out


@pytest.mark.parametrize(
    "opcode, mode, code, text, out",
    [
        (RRQ, b"octet", 0, "Get not supported", ""),
        (WRQ, b"netascii", 4, "Illegal TFTP operation",
         "Only support 'bin' mode. Type 'bin' at tftp client\n"),
        (WRQ, b"mail", 4, "Illegal TFTP operation",
         "Only support 'bin' mode. Type 'bin' at tftp client\n"),
    ],
)
def test_refused_requests(server, flash, opcode, mode, code, text, out):
    s = server()
    c = RawClient(s.port)
    c.request(opcode, mode=mode)
    assert error_of(c.receive()) == (code, text)
    status, stdout, _ = s.finish()
    assert status == 0
    assert stdout == out
    assert flash_files(flash) == []


@pytest.mark.parametrize(
    "size, mode, stored",
    [
        (512, b"octet", 512),        # one full block, then an empty one
        (1024, b"OCTET", 1024),      # the mode is taken in any case
        (5000, b"Octet", 5000),
    ],
)
def test_block_boundaries(server, flash, size, mode, stored):
    image = payload(size)
    s = server()
    c = RawClient(s.port)
    acks = c.upload(image, mode=mode)
    assert acks == list(range(len(acks)))
    assert len(acks) == size // 512 + 2
    status, out, _ = s.finish()
    assert status == 0
    assert (flash / "image.bin").read_bytes() == image[:stored]
    assert f"Total upload size: {size} bytes\n" in out


def test_short_first_block_is_refused(server, flash):
    s = server()
    c = RawClient(s.port)
    assert c.upload(b"tiny image") == [0, 1]
    status, out, _ = s.finish()
    assert status == 0
    assert "Total upload size: 10 bytes\n" in out
    assert "Tftp Image failed: Illegal image.\n" in out
    assert flash_files(flash) == ["messages"]
    assert messages(flash) == ["load-done"]


@pytest.mark.parametrize("extra", [0, 1])
def test_upload_that_does_not_fit(server, flash, extra):
    """The buffer is image size plus tag; an upload of the buffer size
    itself is refused too (one spare byte)."""
    image_max = 4096
    size = image_max + TAG + extra
    s = server(ZELKOVA_IMAGE_FLASH_SIZE=image_max)
    c = RawClient(s.port)
    c.request(WRQ)
    assert ack_number(c.receive()) == 0
    data = payload(size)
    blocks = [data[i:i + 512] for i in range(0, size, 512)]
    for n, chunk in enumerate(blocks[:-1], start=1):
        c.data(n, chunk)
        assert ack_number(c.receive()) == n
    c.data(len(blocks), blocks[-1])
    status, out, _ = s.finish()
    assert status == 0
    assert f"Image could not fit into {image_max + TAG} byte buffer.\n" in out
    assert flash_files(flash) == ["messages"]
    assert messages(flash) == ["load-starting lo", "load-done"]


def test_wrong_block_numbers_are_never_stored(server, flash):
    image = payload(2048)
    s = server()
    c = RawClient(s.port)
    c.request(WRQ)
    assert ack_number(c.receive()) == 0
    c.data(1, image[:512])
    assert ack_number(c.receive()) == 1
    for wrong in (3, 7, 0, 9):                 # more than three strays
        c.data(wrong, b"X" * 512)
    c.data(1, image[:512])                     # a repeat: our ack was lost
    assert ack_number(c.receive()) == 1
    for n in (2, 3, 4):
        c.data(n, image[(n - 1) * 512:n * 512])
        assert ack_number(c.receive()) == n
    c.data(5, b"")
    assert ack_number(c.receive()) == 5
    assert s.finish()[0] == 0
    assert (flash / "image.bin").read_bytes() == image


def test_block_numbers_wrap_past_65535(server, flash, tmp_path):
    """Images over 32 MiB take more than 65535 blocks."""
    size = 32 * 1024 * 1024 + 3000
    image = payload(size, seed=2)
    (tmp_path / "big.bin").write_bytes(image)
    s = server(ZELKOVA_IMAGE_FLASH_SIZE=40 * 1024 * 1024)
    client = tftp_hpa_put(s.port, tmp_path / "big.bin")
    status, out, _ = s.finish(timeout=300)
    assert client.returncode == 0
    assert f"Total upload size: {size} bytes\n" in out
    assert (flash / "image.bin").read_bytes() == image


def test_lossy_link_delivers_identical_bytes(server, flash, tmp_path):
    image = payload(300 * 1024, seed=3)
    (tmp_path / "fw.bin").write_bytes(image)
    s = server()
    relay = LossyRelay(s.port)
    relay.start()
    try:
        client = subprocess.run(
            ["atftp", "--tftp-timeout", "1", "-p", "-l", str(tmp_path / "fw.bin"), "-r", "fw",
             "127.0.0.1", str(relay.port)],
            capture_output=True, timeout=240,
        )
        status, out, _ = s.finish(timeout=240)
    finally:
        relay.stop()
    assert status == 0
    assert client.returncode == 0, client.stderr
    assert (flash / "image.bin").read_bytes() == image


def test_sigterm_mid_transfer_leaves_no_image(server, flash):
    s = server(ZELKOVA_IMAGE_FLASH_SIZE=1 << 20)
    c = RawClient(s.port)
    c.request(WRQ)
    assert ack_number(c.receive()) == 0
    for n in (1, 2, 3):
        c.data(n, payload(512, seed=n))
        assert ack_number(c.receive()) == n
    terminate(s.proc)
    status, out, _ = s.finish()
    assert status == 0
    assert flash_files(flash) == ["messages"]
    assert messages(flash) == ["load-starting lo", "load-done"]


@pytest.mark.parametrize(
    "packet",
    [
        b"\x00",                              # truncated
        b"\x00\x02upload\x00oct",             # mode without its NUL
        b"\x00\x02upload",                    # no mode at all
        b"\x00\x09junk\x00octet\x00",         # unknown opcode
        b"\x00\x04\x00\x00",                  # an acknowledgement as request
        b"\x00\x02f\x00octet\x00blksize\x001428\x00",  # options: ignored
    ],
)
def test_malformed_requests(server, flash, packet):
    s = server()
    c = RawClient(s.port)
    c.send(packet)
    if packet.startswith(b"\x00\x02f\x00octet"):
        reply = c.receive()
        assert ack_number(reply) == 0   # no option acknowledgement
        c.data(1, b"")
        assert ack_number(c.receive()) == 1
    elif packet.startswith(b"\x00\x02"):
        assert error_of(c.receive()) == (4, "Illegal TFTP operation")
    status, _, err = s.finish()
    assert status == 0
    assert "image.bin" not in flash_files(flash)


def test_client_error_packet_ends_the_transfer(server, flash):
    s = server()
    c = RawClient(s.port)
    c.request(WRQ)
    assert ack_number(c.receive()) == 0
    c.send(b"\x00\x05\x00\x03disk on fire\x00")
    status, _, err = s.finish()
    assert status == 0
    assert err == "tftpd: disk on fire\n"
    assert flash_files(flash) == []


def test_silent_client_times_out(server, flash):
    s = server()
    c = RawClient(s.port)
    c.request(WRQ)
    assert ack_number(c.receive()) == 0
    start = time.monotonic()
    status, _, err = s.finish()
    assert status == 0
    assert err == "tftpd: last timeout\n"
    assert 19 <= time.monotonic() - start < 40


def test_repeated_request_is_acknowledged_again(server, flash):
    """A client whose first acknowledgement was lost repeats its request."""
    s = server()
    c = RawClient(s.port)
    c.request(WRQ)
    assert ack_number(c.receive()) == 0
    c.request(WRQ)                      # now to the transfer port
    assert ack_number(c.receive()) == 0
    assert c.upload_blocks(payload(700)) == [1, 2]
    assert s.finish()[0] == 0
    assert (flash / "image.bin").read_bytes() == payload(700)
