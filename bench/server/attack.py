#!/usr/bin/env python3
"""Attacks on quillora-server as a hostile client would try them, on loopback
only, each bounded in connections and time. Prints one figure per line for
docs/performance.md.

  attack.py --bin build/bin/quillora-server [--postgres-bin DIR] [--only NAME ...]

Phases: partial-bodies, pipelined-reads, registration-flood,
registration-flood-addresses, idle-connections, connection-cap, slow-readers,
slow-readers-varied, dripping-vendor, postgres-restart (needs PostgreSQL's programs; skipped without
them).
"""
import argparse
import asyncio
import base64
import json
import os
import random
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

MIB = 1024 * 1024


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


class Server:
    """One quillora-server process with a data folder of its own."""

    def __init__(self, binary, extra=(), database=None, env=None):
        self.dir = tempfile.mkdtemp(prefix="quillora-attack.")
        args = [binary, "--port", "0", "--data-dir", self.dir, "--log-requests", "off"]
        if database:
            args += ["--database", database]
        self.proc = subprocess.Popen(list(args) + list(extra), stderr=subprocess.PIPE, text=True,
                                     env={**os.environ, **(env or {})})
        self.log = []
        self.port = None
        for line in self.proc.stderr:
            self.log.append(line)
            m = re.search(r"listening on http://127\.0\.0\.1:(\d+)", line)
            if m:
                self.port = int(m.group(1))
                break
        if self.port is None:
            raise RuntimeError("server did not start: " + "".join(self.log))
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        for line in self.proc.stderr:
            self.log.append(line)

    def rss(self):
        return rss_mib(self.proc.pid)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def http(port, method, path, body=None, token=None, timeout=30):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method)
    req.add_header("Content-Type", "application/json")
    if token:
        req.add_header("x-auth-token", token)
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return r.status, json.loads(r.read() or b"null")
    except urllib.error.HTTPError as e:
        return e.code, None


def account(port, email="attack@example.com", password="attack-pw"):
    http(port, "POST", "/api/auth/register", {"email": email, "password": password})
    status, body = http(port, "POST", "/api/auth/login", {"email": email, "password": password})
    assert status == 200, status
    token = body["token"]
    payload = token.split(".")[1]
    payload += "=" * (-len(payload) % 4)
    uid = json.loads(base64.urlsafe_b64decode(payload))["id"]
    return token, uid


def seed_notebook(port, token, uid, entries, answer_chars):
    status, nb = http(port, "POST", "/api/notebooks/create", {"user_id": uid, "name": "attack"}, token)
    assert status == 201, status
    answer = ("The quick brown fox jumps over the lazy dog. " * (answer_chars // 45 + 1))[:answer_chars]
    for i in range(entries):
        status, _ = http(port, "POST", "/api/notebooks/entry/add",
                         {"notebook_id": nb["id"], "api_name": "deepseek-chat",
                          "prompt": f"prompt {i}", "answer": answer}, token)
        assert status == 201, status
    return nb["id"]


def percentile(values, p):
    values = sorted(values)
    if not values:
        return float("nan")
    k = min(len(values) - 1, max(0, round(p / 100 * (len(values) - 1))))
    return values[k]


async def page_reader(port, path, token, seconds, latencies, errors):
    """One keep-alive connection reading a page again and again."""
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    request = (f"GET {path} HTTP/1.1\r\nHost: x\r\nx-auth-token: {token}\r\n\r\n").encode()
    end = time.monotonic() + seconds
    try:
        while time.monotonic() < end:
            t0 = time.monotonic()
            writer.write(request)
            head = await reader.readuntil(b"\r\n\r\n")
            length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
            await reader.readexactly(length)
            status = int(head.split()[1])
            if status == 200:
                latencies.append((time.monotonic() - t0) * 1000)
            else:
                errors.append(status)
    except (ConnectionError, asyncio.IncompleteReadError) as e:
        errors.append(type(e).__name__)
    writer.close()


async def sample_rss(server, stop, peak):
    while not stop.is_set():
        peak[0] = max(peak[0], server.rss())
        await asyncio.sleep(0.05)


# ------------------------------------------------------------------ phases

async def partial_bodies(binary, connections=400, body=2 * MIB, hold=5.0, with_token=False):
    """Connections that declare a 2 MiB body, send it but for one byte, and wait."""
    server = Server(binary)
    try:
        token, uid = account(server.port)
        before = server.rss()
        peak = [before]
        stop = asyncio.Event()
        sampler = asyncio.create_task(sample_rss(server, stop, peak))
        auth = f"x-auth-token: {token}\r\n" if with_token else ""
        head = (f"POST /api/notebooks/entry/add HTTP/1.1\r\nHost: x\r\n{auth}"
                f"Content-Length: {body}\r\n\r\n").encode()
        chunk = b"x" * (64 * 1024)
        refused = 0
        writers = []

        async def one():
            nonlocal refused
            try:
                reader, writer = await asyncio.open_connection("127.0.0.1", server.port)
            except OSError:
                return
            writers.append(writer)
            try:
                writer.write(head)
                sent = 0
                while sent < body - 1:
                    n = min(len(chunk), body - 1 - sent)
                    writer.write(chunk[:n])
                    sent += n
                    await asyncio.wait_for(writer.drain(), 10)
            except (ConnectionError, asyncio.TimeoutError):
                pass
            try:
                answer = await asyncio.wait_for(reader.read(200), hold)
                if answer.startswith(b"HTTP/1.1 4") or answer.startswith(b"HTTP/1.1 5"):
                    refused += 1
            except (ConnectionError, asyncio.TimeoutError):
                pass

        t0 = time.monotonic()
        await asyncio.gather(*(one() for _ in range(connections)))
        held = time.monotonic() - t0
        during = peak[0]
        for w in writers:
            w.close()
        await asyncio.sleep(2.0)
        stop.set()
        await sampler
        after = server.rss()
        who = "with a valid token" if with_token else "without login"
        print(f"partial bodies {who}: {connections} connections x {body // MIB} MiB declared: "
              f"resident {before:.0f} MiB before, peak {during:.0f} MiB (+{during - before:.0f}), "
              f"{after:.0f} MiB 2 s after closing (+{after - before:.0f}); "
              f"{refused} answered early with 4xx/5xx; {held:.1f} s")
    finally:
        server.stop()


async def pipelined_reads(binary, connections=3, pipeline=20, seconds=8.0):
    """Connections that pipeline reads of a 100-entry page and never read."""
    server = Server(binary)
    try:
        token, uid = account(server.port)
        nb = seed_notebook(server.port, token, uid, 100, 190_000)
        before = server.rss()
        peak = [before]
        stop = asyncio.Event()
        sampler = asyncio.create_task(sample_rss(server, stop, peak))
        request = (f"GET /api/notebooks/entries/{nb}?page=1&pageSize=100 HTTP/1.1\r\nHost: x\r\n"
                   f"x-auth-token: {token}\r\n\r\n").encode()
        sent_total = [0]

        async def one():
            sock = socket.socket()
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
            sock.setblocking(False)
            await asyncio.get_running_loop().sock_connect(sock, ("127.0.0.1", server.port))
            _, writer = await asyncio.open_connection(sock=sock)
            end = time.monotonic() + seconds
            try:
                while time.monotonic() < end:
                    writer.write(request * pipeline)
                    sent_total[0] += pipeline
                    try:
                        await asyncio.wait_for(writer.drain(), 0.5)
                    except asyncio.TimeoutError:
                        pass  # the server stopped reading; keep trying until the end
            except ConnectionError:
                pass
            return writer

        writers = await asyncio.gather(*(one() for _ in range(connections)))
        during = peak[0]
        for w in writers:
            w.transport.abort()
        await asyncio.sleep(2.0)
        stop.set()
        await sampler
        after = server.rss()
        page = len(http(server.port, "GET", f"/api/notebooks/entries/{nb}?page=1&pageSize=100",
                        token=token)[1]["results"])
        print(f"pipelined reads never read: {connections} connections sending batches of "
              f"{pipeline} reads of a {page}-entry page (~19 MB each) for {seconds:.0f} s: "
              f"resident {before:.0f} MiB before, peak {during:.0f} MiB (+{during - before:.0f}), "
              f"{after:.0f} MiB 2 s after (+{after - before:.0f})")
    finally:
        server.stop()


async def registration_flood(binary, clients=16, seconds=10.0):
    """Page reads of one user while clients register accounts in a loop."""
    server = Server(binary, ["--registrations-per-address", "0"])
    try:
        token, uid = account(server.port)
        nb = seed_notebook(server.port, token, uid, 30, 2000)
        path = f"/api/notebooks/entries/{nb}?page=1&pageSize=6"
        quiet, quiet_errors = [], []
        await page_reader(server.port, path, token, 3.0, quiet, quiet_errors)
        counts = {}

        async def registrar(n):
            reader, writer = await asyncio.open_connection("127.0.0.1", server.port)
            end = time.monotonic() + seconds
            i = 0
            try:
                while time.monotonic() < end:
                    body = json.dumps({"email": f"flood{n}-{i}@example.com", "password": "pw"}).encode()
                    i += 1
                    writer.write(b"POST /api/auth/register HTTP/1.1\r\nHost: x\r\nContent-Length: "
                                 + str(len(body)).encode() + b"\r\n\r\n" + body)
                    head = await reader.readuntil(b"\r\n\r\n")
                    length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
                    await reader.readexactly(length)
                    status = int(head.split()[1])
                    counts[status] = counts.get(status, 0) + 1
                    if status == 503:
                        await asyncio.sleep(0.05)  # a polite client would wait Retry-After
            except (ConnectionError, asyncio.IncompleteReadError):
                counts["dropped"] = counts.get("dropped", 0) + 1
            writer.close()

        latencies, errors = [], []
        flood = [asyncio.create_task(registrar(n)) for n in range(clients)]
        await asyncio.sleep(0.5)
        await page_reader(server.port, path, token, seconds - 1.0, latencies, errors)
        await asyncio.gather(*flood)
        print(f"page reads alone: p50 {percentile(quiet, 50):.1f} ms, p99 {percentile(quiet, 99):.1f} ms "
              f"({len(quiet)} reads)")
        print(f"page reads during a {clients}-client registration flood: "
              f"p50 {percentile(latencies, 50):.1f} ms, p99 {percentile(latencies, 99):.1f} ms "
              f"({len(latencies)} reads, {len(errors)} failed); registrations answered: "
              + ", ".join(f"{k}: {v}" for k, v in sorted(counts.items(), key=str)))
    finally:
        server.stop()


async def fresh_reads(port, path, token, seconds, latencies, errors):
    """Page reads, each on a connection of its own."""
    request = (f"GET {path} HTTP/1.1\r\nHost: x\r\nx-auth-token: {token}\r\n"
               f"Connection: close\r\n\r\n").encode()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        t0 = time.monotonic()
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            writer.write(request)
            head = await reader.readuntil(b"\r\n\r\n")
            length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
            await reader.readexactly(length)
            writer.close()
            if int(head.split()[1]) == 200:
                latencies.append((time.monotonic() - t0) * 1000)
            else:
                errors.append(int(head.split()[1]))
        except (ConnectionError, asyncio.IncompleteReadError) as e:
            errors.append(type(e).__name__)
        await asyncio.sleep(0.01)


async def registration_flood_addresses(binary, clients=32, seconds=10.0):
    """Fresh-connection page reads while registrations come from many addresses
    (a new X-Forwarded-For each, so no per-address limit applies), each on a
    connection of its own."""
    server = Server(binary, ["--trust-forwarded-for", "on"])
    try:
        token, uid = account(server.port)
        nb = seed_notebook(server.port, token, uid, 30, 2000)
        path = f"/api/notebooks/entries/{nb}?page=1&pageSize=6"
        quiet, quiet_errors = [], []
        await fresh_reads(server.port, path, token, 3.0, quiet, quiet_errors)
        counts = {}
        serial = [0]

        async def registrar(n):
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                serial[0] += 1
                i = serial[0]
                body = json.dumps({"email": f"many{i}@example.com", "password": "pw"}).encode()
                address = f"10.{(i >> 16) & 255}.{(i >> 8) & 255}.{i & 255}"
                try:
                    reader, writer = await asyncio.open_connection("127.0.0.1", server.port)
                    writer.write(b"POST /api/auth/register HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: "
                                 + address.encode() + b"\r\nConnection: close\r\nContent-Length: "
                                 + str(len(body)).encode() + b"\r\n\r\n" + body)
                    head = await reader.readuntil(b"\r\n\r\n")
                    status = int(head.split()[1])
                    writer.close()
                except (ConnectionError, asyncio.IncompleteReadError):
                    status = "dropped"
                counts[status] = counts.get(status, 0) + 1
                if status == 503:
                    await asyncio.sleep(0.05)

        latencies, errors = [], []
        flood = [asyncio.create_task(registrar(n)) for n in range(clients)]
        await asyncio.sleep(0.5)
        await fresh_reads(server.port, path, token, seconds - 1.0, latencies, errors)
        await asyncio.gather(*flood)
        print(f"fresh-connection page reads alone: p50 {percentile(quiet, 50):.2f} ms, "
              f"p99 {percentile(quiet, 99):.2f} ms ({len(quiet)} reads)")
        print(f"fresh-connection page reads during registrations from {clients} clients with a new "
              f"address each: p50 {percentile(latencies, 50):.2f} ms, p99 "
              f"{percentile(latencies, 99):.2f} ms ({len(latencies)} reads, {len(errors)} failed); "
              f"registrations answered: " + ", ".join(f"{k}: {v}" for k, v in sorted(counts.items(), key=str)))
    finally:
        server.stop()


async def idle_connections(binary, idle=3000, reads=200):
    """Requests served while thousands of connections sit idle."""
    server = Server(binary)
    try:
        token, uid = account(server.port)
        nb = seed_notebook(server.port, token, uid, 10, 2000)
        before = server.rss()
        writers = []
        failed = 0
        for _ in range(idle):
            try:
                _, w = await asyncio.open_connection("127.0.0.1", server.port)
                writers.append(w)
            except OSError:
                failed += 1
        await asyncio.sleep(1.0)
        held = server.rss()
        # New connections, one request each, then one keep-alive reader.
        fresh = 0
        for _ in range(reads):
            status, _ = http(server.port, "GET", f"/api/notebooks/entries/{nb}?page=1&pageSize=6",
                             token=token, timeout=5)
            fresh += status == 200
        latencies, errors = [], []
        await page_reader(server.port, f"/api/notebooks/entries/{nb}?page=1&pageSize=6", token,
                          3.0, latencies, errors)
        open_now = sum(1 for w in writers if not w.is_closing())
        for w in writers:
            w.close()
        print(f"idle connections: {len(writers)} open ({failed} failed to open), resident "
              f"{before:.0f} MiB before, {held:.0f} MiB with them "
              f"(+{(held - before) * 1024 / max(1, len(writers)):.1f} KiB each); {fresh}/{reads} "
              f"page reads on new connections served; one more connection read {len(latencies)} "
              f"pages in 3 s (p50 {percentile(latencies, 50):.1f} ms, p99 "
              f"{percentile(latencies, 99):.1f} ms, {len(errors)} failed); {open_now} idle "
              f"connections still open")
    finally:
        server.stop()


async def connection_cap(binary, cap=500, idle=800):
    server = Server(binary, ["--max-connections", str(cap)])
    try:
        writers = []
        for _ in range(idle):
            _, w = await asyncio.open_connection("127.0.0.1", server.port)
            writers.append(w)
        await asyncio.sleep(0.5)
        statuses = {}
        for _ in range(20):
            try:
                status, _ = http(server.port, "GET", "/healthz", timeout=5)
            except Exception as e:  # reset before the answer was read
                status = type(e).__name__
            statuses[status] = statuses.get(status, 0) + 1
        for w in writers:
            w.close()
        await asyncio.sleep(0.5)
        after, _ = http(server.port, "GET", "/healthz")
        print(f"connection cap {cap} with {idle} idle connections: new requests answered "
              + ", ".join(f"{k}: {v}" for k, v in statuses.items())
              + f"; after they closed: {after}")
    finally:
        server.stop()


TCP_CLOSE, TCP_CLOSE_WAIT = 7, 8  # tcp_info.tcpi_state


async def dripping_vendor(binary, slots=8, waiting=8, max_answer_ms=5000, drip_seconds=40.0):
    """A vendor that sends its first answers one byte per second: they hold the
    vendor's slots, and the requests behind them wait; later ones it answers
    at once."""
    served = [0]

    async def vendor(reader, writer):
        try:
            await reader.readuntil(b"\r\n\r\n")  # the body follows; it is not needed
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                         b"Connection: close\r\n\r\n")
            chunk = b'data: {"choices":[{"delta":{"content":"drip "}}]}\n\n'
            served[0] += 1
            if served[0] > slots:
                writer.write(chunk + b'data: {"choices":[{"delta":{},"finish_reason":"stop"}]}'
                             b"\n\ndata: [DONE]\n\n")
                await writer.drain()
                writer.close()
                return
            end = time.monotonic() + drip_seconds
            while time.monotonic() < end:
                for b in chunk:
                    writer.write(bytes([b]))
                    await writer.drain()
                    await asyncio.sleep(1.0)
                    if time.monotonic() >= end:
                        break
        except (ConnectionError, asyncio.IncompleteReadError):
            pass
        writer.close()

    upstream = await asyncio.start_server(vendor, "127.0.0.1", 0)
    url = f"http://127.0.0.1:{upstream.sockets[0].getsockname()[1]}/chat/completions"
    # A server without the total limit (an older build) runs without the option.
    limit = ["--vendor-max-answer-ms", str(max_answer_ms)]
    if "--vendor-max-answer-ms" not in subprocess.run([binary, "--help"], capture_output=True,
                                                      text=True).stdout:
        limit = []
    server = Server(binary, ["--qwen-base-url", url, "--qwen-max-concurrent", str(slots),
                             "--vendor-timeout-ms", "20000"] + limit,
                    env={"QUILLORA_QWEN_API_KEY": "sk-bench"})
    try:
        token, _ = account(server.port)
        body = json.dumps({"messages": [{"role": "user", "content": "hi"}], "model": "qwen-max",
                           "save_to_notebook": False}).encode()

        async def ask():
            t0 = time.monotonic()
            reader, writer = await asyncio.open_connection("127.0.0.1", server.port)
            writer.write(b"POST /api/ai/qwen/chat HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream"
                         b"\r\nx-auth-token: " + token.encode() + b"\r\nContent-Length: "
                         + str(len(body)).encode() + b"\r\n\r\n" + body)
            head = await reader.readuntil(b"\r\n\r\n")
            status = int(head.split()[1])
            first = time.monotonic() - t0
            rest = b""
            if status == 200:
                while b"event: error" not in rest and b"event: done" not in rest:
                    piece = await reader.read(4096)
                    if not piece:
                        break
                    rest += piece
            writer.close()
            return status, first, time.monotonic() - t0, b"event: done" in rest

        holders = [asyncio.create_task(ask()) for _ in range(slots)]
        await asyncio.sleep(1.0)
        behind = [asyncio.create_task(ask()) for _ in range(waiting)]
        held = await asyncio.gather(*holders)
        queued = await asyncio.gather(*behind)
        ended = [t for s, _, t, _ in held]
        answered = [t for s, _, t, done in queued if done]
        print(f"dripping vendor (1 byte/s for {drip_seconds:.0f} s, {slots} slots, "
              f"{' '.join(limit) or 'no total limit'}, --vendor-timeout-ms 20000): the {slots} "
              f"dripping answers ended after {min(ended):.1f}-{max(ended):.1f} s with "
              f"{sorted(set(s for s, _, _, _ in held))}; of {waiting} requests queued behind "
              f"them {len(answered)} were answered, after "
              f"{min(answered, default=float('nan')):.1f}-"
              f"{max(answered, default=float('nan')):.1f} s; their statuses "
              f"{sorted(set(s for s, _, _, _ in queued))}")
    finally:
        server.stop()
        upstream.close()


def accounts(port, count, prefix):
    return [account(port, f"{prefix}{i}@example.com") for i in range(count)]


def _vocabulary():
    rng = random.Random(0)
    letters = "etaoinshrdlcumwfgypbvkjxqz"
    weights = [12, 9, 8, 8, 7, 7, 6, 6, 6, 4, 4, 3, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1]
    words = ["".join(rng.choices(letters, weights, k=rng.randint(2, 9))) for _ in range(4000)]
    return words + [chr(0x4E00 + rng.randrange(3000)) * rng.randint(1, 2) for _ in range(400)]


VOCABULARY = _vocabulary()


def varied_prompt(seed, chars):
    """Text of its own for each seed that packs no better than prose: words of 2-9 letters
    from a vocabulary of 4,000, some CJK, punctuation and line breaks (zlib takes 50,000
    characters of it to 53 %, to 62 % in blocks of 4 KiB; English prose packs a little
    better, one phrase repeated to almost nothing)."""
    rng = random.Random(seed)
    count = chars // 4
    words = rng.choices(VOCABULARY, k=count)
    blanks = rng.choices([" ", ", ", ". ", "\n"], [8, 1, 1, 1], k=count)
    text = "".join(w + b for w, b in zip(words, blanks))
    while len(text) < chars:
        text += text
    return text[:chars]


async def slow_readers(binary, streams=2000, prompt_chars=50_000, read_seconds=75.0,
                       varied=False):
    """Live answers of long offline replies, each read at 1 byte per second; varied: each
    with a prompt of its own (prose-like text) instead of one phrase repeated."""
    server = Server(binary, ["--threads", "2", "--registrations-per-address", "0",
                             "--logins-per-address", "0"])
    try:
        per_account = 16
        tokens = [t for t, _ in accounts(server.port, (streams + per_account - 1) // per_account,
                                         "slow")]
        words = ("integral matrix theorem gradient 能量 函数 ") * (prompt_chars // 40 + 1)

        def body_of(i):
            prompt = varied_prompt(i, prompt_chars) if varied else words[:prompt_chars]
            return json.dumps({"messages": [{"role": "user", "content": prompt}],
                               "model": "qwen-max", "save_to_notebook": False}).encode()
        bodies = [body_of(i) for i in range(streams)] if varied else [body_of(0)] * streams
        before = server.rss()
        peak = [before]
        stop = asyncio.Event()
        sampler = asyncio.create_task(sample_rss(server, stop, peak))
        outcome = {"cut": 0, "ended": 0, "refused": 0, "open": 0}
        socks = []

        async def one(i):
            token = tokens[i // per_account]
            body = bodies[i]
            sock = socket.socket()
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.setblocking(False)
            loop = asyncio.get_running_loop()
            try:
                await loop.sock_connect(sock, ("127.0.0.1", server.port))
                await loop.sock_sendall(sock, b"POST /api/ai/qwen/chat HTTP/1.1\r\nHost: x\r\n"
                                        b"Accept: text/event-stream\r\nx-auth-token: "
                                        + token.encode() + b"\r\nContent-Length: "
                                        + str(len(body)).encode() + b"\r\n\r\n" + body)
            except OSError:
                outcome["refused"] += 1
                sock.close()
                return
            socks.append(sock)
            end = time.monotonic() + read_seconds
            first = True
            while time.monotonic() < end:
                # The client's own buffer still holds bytes after a reset;
                # the socket's state tells whether the server let go.
                state = sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0]
                if state == TCP_CLOSE:
                    outcome["cut"] += 1
                    return
                if state == TCP_CLOSE_WAIT:
                    outcome["ended"] += 1
                    return
                try:
                    data = await asyncio.wait_for(loop.sock_recv(sock, 1 if not first else 16), 2.0)
                except asyncio.TimeoutError:
                    continue
                except OSError:
                    outcome["cut"] += 1
                    return
                if not data:
                    outcome["ended"] += 1
                    return
                if first and data.startswith(b"HTTP/1.1 429"):
                    outcome["refused"] += 1
                    return
                first = False
                await asyncio.sleep(1.0)
            outcome["open"] += 1

        t0 = time.monotonic()
        await asyncio.gather(*(one(i) for i in range(streams)))
        during = peak[0]
        for s in socks:
            s.close()
        await asyncio.sleep(5.0)
        stop.set()
        await sampler
        after = server.rss()
        print(f"slow readers: {streams} live answers of {prompt_chars:,}-character prompts "
              f"({'each its own, prose-like' if varied else 'one phrase repeated'}) "
              f"(offline model), each read at 1 byte/s for up to {read_seconds:.0f} s: resident "
              f"{before:.0f} MiB before, peak {during:.0f} MiB (+{during - before:.0f}), "
              f"{after:.0f} MiB 5 s after they closed (+{after - before:.0f}); cut by the server "
              f"{outcome['cut']}, ended {outcome['ended']}, refused {outcome['refused']}, still "
              f"open at the end {outcome['open']}; {time.monotonic() - t0:.0f} s")
    finally:
        server.stop()


class Cluster:
    """A throw-away PostgreSQL cluster on a Unix socket."""

    def __init__(self, bindir):
        self.bin = bindir
        self.dir = tempfile.mkdtemp(prefix="quillora-attack-pg.")
        self.data = os.path.join(self.dir, "data")
        self.root = os.geteuid() == 0
        if self.root:
            shutil.chown(self.dir, "postgres")
        os.chmod(self.dir, 0o755)
        self.run("initdb", "-D", self.data, "-A", "trust", "-U", "postgres", "--no-sync")
        self.url = f"postgresql://postgres@/postgres?host={self.dir}"

    def run(self, tool, *args):
        cmd = [os.path.join(self.bin, tool), *args]
        if self.root:
            cmd = ["runuser", "-u", "postgres", "--", *cmd]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start(self):
        self.run("pg_ctl", "-D", self.data, "-l", os.path.join(self.dir, "log"), "-w", "-o",
                 f"-k {self.dir} -c listen_addresses=''", "start")

    def stop(self, mode="fast"):
        self.run("pg_ctl", "-D", self.data, "-m", mode, "-w", "stop")

    def remove(self):
        try:
            self.stop("immediate")
        except subprocess.CalledProcessError:
            pass
        shutil.rmtree(self.dir, ignore_errors=True)


async def postgres_restart(binary, pg_bin):
    cluster = Cluster(pg_bin)
    server = None
    try:
        cluster.start()
        server = Server(binary, database=cluster.url)
        token, uid = account(server.port)
        nb = seed_notebook(server.port, token, uid, 3, 100)
        cluster.stop()
        down = [http(server.port, "GET", "/healthz")[0] for _ in range(5)]
        adds = [http(server.port, "POST", "/api/notebooks/entry/add",
                     {"notebook_id": nb, "api_name": "a", "prompt": "p", "answer": "x"}, token)[0]
                for _ in range(4)]
        t0 = time.monotonic()
        cluster.start()
        t_up = time.monotonic()
        while http(server.port, "GET", "/healthz")[0] != 200:
            time.sleep(0.02)
        t_healthy = time.monotonic()
        # Every worker: additions, searches and deletions work again.
        ok = 0
        for i in range(8):
            s, e = http(server.port, "POST", "/api/notebooks/entry/add",
                        {"notebook_id": nb, "api_name": "a", "prompt": f"back {i}", "answer": "x"}, token)
            s2, _ = http(server.port, "GET", f"/api/notebooks/users/{uid}/search/back", token=token)
            s3, _ = http(server.port, "DELETE", f"/api/notebooks/entry/{e['id']}", token=token) if s == 201 else (0, 0)
            ok += (s, s2, s3) == (201, 200, 200)
        t_all = time.monotonic()
        lines = [l.strip() for l in server.log if l.startswith("database:")]
        print(f"PostgreSQL restart: /healthz while down {sorted(set(down))}, additions while down "
              f"{sorted(set(adds))}; PostgreSQL back after {t_up - t0:.2f} s (pg_ctl start), "
              f"/healthz 200 {1000 * (t_healthy - t_up):.0f} ms later; {ok}/8 add+search+delete "
              f"rounds fine {1000 * (t_all - t_up):.0f} ms after PostgreSQL was back; "
              f"{len(lines)} database log lines: " + " | ".join(l[:90] for l in lines))
    finally:
        if server:
            server.stop()
        cluster.remove()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--postgres-bin", default="")
    parser.add_argument("--only", nargs="*", default=[])
    args = parser.parse_args()
    phases = {
        "partial-bodies": lambda: partial_bodies(args.bin),
        "partial-bodies-token": lambda: partial_bodies(args.bin, connections=100, with_token=True),
        "pipelined-reads": lambda: pipelined_reads(args.bin),
        "registration-flood": lambda: registration_flood(args.bin),
        "registration-flood-addresses": lambda: registration_flood_addresses(args.bin),
        "idle-connections": lambda: idle_connections(args.bin),
        "connection-cap": lambda: connection_cap(args.bin),
        "slow-readers": lambda: slow_readers(args.bin),
        "slow-readers-varied": lambda: slow_readers(args.bin, varied=True),
        "dripping-vendor": lambda: dripping_vendor(args.bin),
        "postgres-restart": lambda: postgres_restart(args.bin, args.postgres_bin),
    }
    for name, phase in phases.items():
        if args.only and name not in args.only:
            continue
        if name == "postgres-restart" and not args.postgres_bin:
            print("PostgreSQL restart: skipped (no PostgreSQL programs)")
            continue
        print(f"-- {name}", flush=True)
        asyncio.run(phase())
        sys.stdout.flush()


if __name__ == "__main__":
    main()
