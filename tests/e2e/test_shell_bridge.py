"""The command bridge and the asset scheme of the shell, through the real
fixture binary and real WebKit pages."""
from harness import wait_until
from shell_util import report, reports, start_fixture


def test_page_round_trips_json_raw_bodies_and_answers(desktop):
    p = start_fixture(desktop, [("main", "roundtrip")])
    r = report(p, "main", key="json")
    assert r["json"] == {
        "args": {"n": 1, "s": 'ü "q" </script>', "list": [1, 2, {"x": None}]},
        "headers": {"x-path": "%2Ftmp%2Fa%20b%2F%C3%BC.png"},
        "label": "main",
        "raw": False,
    }
    # 8 MB up and back, a typed-array view and a Blob (which must not crash the
    # UI process), a 33 MB answer and a small one, each byte-exact.
    for key in ("rawEcho", "typedArray", "blob", "rawAnswer", "smallRawAnswer"):
        assert r[key] is True, key
    p.wait_line(r"^ECHO_RAW 8294400 x-path=p%20q$")
    # Large answers took the web-process extension, not the slow fallback.
    assert not any("web-process extension not found" in l for l in p.lines)
    assert r["deferred"] == {"late": True}
    assert r["deferredMs"] >= 190  # answered from another thread after its sleep
    # Error texts reach the page unchanged, as strings.
    assert r["fail"] == {"ok": False, "error": 'boom: "quoted" <b>ü</b>', "type": "string"}
    assert r["missing"]["error"] == "Command no_such_command not found"
    assert r["dropped"]["error"] == "command drop was dropped without an answer"


def test_event_sent_while_listen_is_answered_is_not_lost(desktop):
    p = start_fixture(desktop, [("main", "early"), ("test", "early")])
    assert report(p, "main", key="early") == {"scenario": "early", "early": [1, 2], "registered": True}
    # "test" lies outside the capability: its refused listener never hears the events.
    assert report(p, "test", key="early") == {"scenario": "early", "early": [], "registered": False}


def test_inline_script_blocked_while_bridge_and_modules_work(desktop):
    p = start_fixture(desktop, [("main", "csp")])
    r = report(p, "main", key="lazy")
    # The inline script's first statement sets the flag: the policy stopped it.
    assert r["inlineRan"] is False
    assert r["bridge"] == "function"
    assert r["lazy"] == "lazy module loaded"
    assert not any(line.startswith("REPORT main {\"inline\"") for line in p.lines)


def test_events_reach_their_target_windows_only(desktop):
    p = start_fixture(desktop, [("main", "events"), ("welcome", "events")])
    report(p, "welcome", key="got")
    wait_until(lambda: len([r for r in reports(p, "main") if "got" in r]) == 2, 30,
               what="both events in main")
    got_main = [r["got"] for r in reports(p, "main") if "got" in r]
    got_welcome = [r["got"] for r in reports(p, "welcome") if "got" in r]
    # main got its own event and the broadcast; welcome only the broadcast.
    assert [g["n"] for g in got_main] == [1, 2]
    assert [g["n"] for g in got_welcome] == [2]
    # The payload arrives as data, never run as code.
    assert got_welcome[0]["s"] == "');report({evil:1});//</script>\u2028"
    everything = reports(p, "main") + reports(p, "welcome")
    assert not any("evil" in r or "unexpected" in r for r in everything)
