"""What the reader asks of the terminal, on a pty: one query at the first key
read, and nothing more where no flags answer comes first; where it does (as
kitty answers), a push of flag 1, popped again on every way out and around a
stop. The pty here plays the terminal, answering as the measured ones do."""

import os
import signal
import time
import unittest

import programs
from pty_session import ESC, READER_REQUESTS, PtySession, process_state, wait_for, write_until_full
from test_session import Job

QUERY = b"\x1b[?u\x1b[c"
PUSH = b"\x1b[>1u"
# Asked right after the first push: its answer shows the push applied.
MARKER = b"\x1b[c"
POP = b"\x1b[<u"
KITTY_ANSWER = b"\x1b[?0u\x1b[?62;c"
XTERM_ANSWER = b"\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c"
PROTOCOL_ESC = b"\x1b[27u"


def wait_for_request(session, request, count=1):
    """Waits until the program has written the request count times (what is
    seen as shown leaves the requests out; this reads what was written)."""
    wait_for(lambda: session.read_for(0.01) is not None and
             requests(session).count(request) >= count, f"{request!r} written {count} times")


def requests(session):
    """The reader's requests among what the program wrote, in order."""
    return READER_REQUESTS.findall(bytes(session.raw_shown))


@unittest.skipIf(programs.ON_WINE, "the POSIX reader's requests")
class ProtocolRequestTest(unittest.TestCase):
    def start(self, answer):
        session = PtySession(programs.keycount())
        session.wait_until_reading()
        wait_for_request(session, QUERY)
        if answer:
            session.send(answer)
        return session

    def test_a_terminal_without_the_protocol_gets_the_query_alone(self):
        for name, answer in [("bare pty", b""), ("xterm's answer", XTERM_ANSWER)]:
            with self.subTest(name), self.start(answer) as session:
                session.send(b"ab" + ESC)
                self.assertEqual(session.wait(), 2)
                self.assertEqual(requests(session), [QUERY])
                self.assertEqual(session.take_new()[-6:], b"1\r\n2\r\n")

    def test_the_flags_answer_first_turns_the_protocol_on_and_exit_turns_it_off(self):
        with self.start(KITTY_ANSWER) as session:
            wait_for_request(session, PUSH)
            session.send(b"a\x1b[97;5u" + PROTOCOL_ESC)
            self.assertEqual(session.wait(), 2)
            self.assertEqual(requests(session), [QUERY, PUSH, MARKER, POP])

    def test_the_answers_are_never_counted(self):
        with self.start(KITTY_ANSWER + XTERM_ANSWER) as session:
            session.send(b"a" + PROTOCOL_ESC)
            self.assertEqual(session.wait(), 1)

    def test_a_lone_esc_byte_under_the_protocol_ends_it_after_the_long_wait(self):
        # Under the protocol an ESC byte starts a sequence; if none follows
        # (the terminal was reset) it is Esc after all, so the program ends.
        with self.start(KITTY_ANSWER) as session:
            wait_for_request(session, PUSH)
            sent = time.monotonic()
            session.send(ESC)
            self.assertEqual(session.wait(timeout=5), 0)
            self.assertGreaterEqual(time.monotonic() - sent, 0.4)
            self.assertEqual(requests(session), [QUERY, PUSH, MARKER, POP])

    def test_popped_on_sigterm(self):
        with self.start(KITTY_ANSWER) as session:
            wait_for_request(session, PUSH)
            session.signal(signal.SIGTERM)
            self.assertEqual(session.wait(), -signal.SIGTERM)
            self.assertEqual(requests(session), [QUERY, PUSH, MARKER, POP])
            self.assertEqual(session.mode_now(), session.mode_before)

    def test_popped_before_a_stop_and_pushed_again_after_it(self):
        with Job(programs.keycount()) as job:
            session = job.session
            session.wait_until_reading()
            wait_for_request(session, QUERY)
            session.send(KITTY_ANSWER)
            wait_for_request(session, PUSH)
            os.kill(job.pid, signal.SIGTSTP)
            wait_for(lambda: process_state(job.pid) == "T", "the stop")
            wait_for_request(session, POP)
            os.kill(job.pid, signal.SIGCONT)
            wait_for_request(session, PUSH, count=2)
            session.send(PROTOCOL_ESC)
            self.assertEqual(os.waitstatus_to_exitcode(job.raw_status()), 0)
            self.assertEqual(requests(session), [QUERY, PUSH, MARKER, POP, PUSH, POP])

    def test_a_push_that_never_went_out_is_never_popped(self):
        with PtySession(programs.keycount()) as session:
            session.wait_until_reading()
            wait_for_request(session, QUERY)
            # The terminal's output is full, and stays so: nothing the program
            # writes goes out.
            write_until_full(session.slave, b".")
            os.write(session.master, KITTY_ANSWER)
            time.sleep(1)  # past the push's bound
            while session.read_for(0.1):
                pass
            session.send(PROTOCOL_ESC)
            self.assertEqual(session.wait(), 0)
            self.assertEqual(requests(session), [QUERY])
            self.assertEqual(session.mode_now(), session.mode_before)


if __name__ == "__main__":
    unittest.main()
