#!/usr/bin/python3
"""Where veyd's CPU goes: perf samples with call stacks summed into cost buckets.

Each sample goes to the bucket of the deepest frame (nearest the leaf) that names
a cost; generic frames (malloc, memcpy, locks, the kernel) count for the code that
called them. malloc/free is shown again across the buckets.

Record on a build with debug info and frame pointers, e.g. build/profile configured
like build/release plus -DCMAKE_CXX_FLAGS="-g -fno-omit-frame-pointer", while
irc_fanout drives it (it prints the server's pid):

    build/release/irc_fanout --veyd build/profile/veyd --reps 1 --counts 100 --send-ms 25000 &
    perf record -o veyd.data --call-graph dwarf,32768 -F 2000 -p PID -- sleep 6
    perf script -i veyd.data -F tid,ip,sym > veyd.script
    bench/profile_buckets.py veyd.script [--unmatched]
"""

import argparse
import collections
import re

# (bucket, pattern of a frame that names it); a sample's deepest matching frame decides.
RULES = [
    ("log: sinks (line layout, fwrite+fflush, sink mutexes)", r"korvel::log::(FileSink|TerminalSink|LineLayout|write\b)"),
    ("log: enabled() filter check", r"korvel::log::enabled"),
    ("log: message arguments (quoted, sanitize, to_string)", r"korvel::text::(quoted|sanitize|\(anonymous namespace\)::append_escaped|decode_utf8)|PrivMsgEvent::to_string|loggable|u_getUnicodeProperties|u_charType|u_isprint|u_hasBinaryProperty"),
    ("IRC line formatting per client (message_line)", r"veyd2::irc::(message_line|irc_safe)"),
    ("send() per line (write_loop)", r"__libc_send|__send\b|socket_ops::send|socket_ops::non_blocking_send"),
    ("read() of the sender's lines", r"__libc_recv|socket_ops::recv|socket_ops::non_blocking_recv|ReadLine|read_line|check_utf8"),
    ("fan-out: copy per subscription + queue push", r"Subscriber<.*>::fan_out|notify_with_exclude|QueueSender<.*>::send"),
    ("hand-offs: queue park/wake, input channel, writer timer", r"WaitList::|QueueReceiver<.*>::receive|experimental::detail::channel|channel_service|OutgoingLines::send|deadline_timer_service|basic_waitable_timer|steady_timer|forward_loop|read_loop|write_loop|WaitRegistry"),
    ("server per message: event, hash, seen, broadcast", r"IrcServer::listen_to_msgs|Event::hash|ripemd|RIPEMD|root_and_time|SeenSet|Seen<|P2p::broadcast|NodeBroadcast|IrcSeen"),
    ("sender's line: process_line, on_receive_privmsg", r"IrcClient::(process_line|on_receive_privmsg)"),
    ("process_msg other (decrypt_target, channel lookup, names)", r"IrcClient::process_msg|decrypt_target|channel_box|Keyring"),
    ("scheduler, strands, worker wake-ups", r"scheduler::|epoll_reactor|strand_executor_service|epoll_wait|posix_event|conditionally_enabled|io_context::basic_executor_type|any_executor|thread_info_base|executor_op|executor_function|recycling_allocator"),
    ("coroutine resume/suspend machinery", r"awaitable_thread|awaitable_frame|awaitable_handler|co_spawn|coroutine_handle|as_tuple_handler|async_result"),
]
# Leaf frames of the allocator.
ALLOC = re.compile(r"^(malloc|_int_malloc|_int_free|cfree|free|__libc_free|__libc_malloc|malloc_consolidate|operator new|operator delete|tcache|__GI___libc_free|__GI___libc_malloc|_int_realloc|realloc|unlink_chunk|alloc_perturb)")
COMPILED = [(bucket, re.compile(rule)) for bucket, rule in RULES]


def samples(path):
    """The frames of each sample, leaf first."""
    frames = []
    for line in open(path, errors="replace"):
        if not line.strip():
            if frames:
                yield frames
            frames = []
        elif line.startswith(("\t", "    ")):
            parts = line.strip().split(None, 1)
            frames.append(parts[1] if len(parts) > 1 else "?")
    if frames:
        yield frames


def bucket_of(frames):
    for frame in frames:
        for bucket, rule in COMPILED:
            if rule.search(frame):
                return bucket
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("script", help="output of perf script -F tid,ip,sym")
    parser.add_argument("--unmatched", action="store_true", help="list the commonest stacks no rule names")
    args = parser.parse_args()
    buckets, alloc, unmatched = collections.Counter(), collections.Counter(), collections.Counter()
    total = 0
    for frames in samples(args.script):
        total += 1
        bucket = bucket_of(frames) or "other"
        if bucket == "other":
            unmatched[" <- ".join(f[:60] for f in frames[:4])] += 1
        buckets[bucket] += 1
        if any(ALLOC.match(f) for f in frames[:3]):
            alloc[bucket] += 1
    print("| share | bucket | of which malloc/free |\n|---|---|---|")
    for bucket, n in buckets.most_common():
        print(f"| {100 * n / total:.1f}% | {bucket} | {100 * alloc[bucket] / total:.1f}% |")
    print(f"\nmalloc/free across all: {100 * sum(alloc.values()) / total:.1f}%; {total} samples")
    if args.unmatched:
        for stack, n in unmatched.most_common(25):
            print(f"{100 * n / total:5.2f}% {stack}")


if __name__ == "__main__":
    main()
