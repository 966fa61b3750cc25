"""The page capability, the navigation rule, the opener's scope and the dialog seam."""
from harness import wait_until
from shell_util import report, start_fixture


def test_window_outside_capability_may_only_call_commands(desktop):
    p = start_fixture(desktop, [("test", "acl")])
    r = report(p, "test", key="command")
    assert r["command"]["ok"] is True
    for key, op in [("show", "window.show"), ("title", "window.set_title"),
                    ("open", "opener.open_url"), ("listen", "event.listen")]:
        assert r[key] == {"ok": False, "error": f"Command {op} not allowed by ACL", "type": "string"}, key


def test_opener_scope_dialog_seam_and_blocked_navigation(desktop, tmp_path):
    answer = tmp_path / "dialog-answer"
    answer.write_text("/tmp/chosen.png\n")
    p = start_fixture(desktop, [("main", "opener")], env={"BRENVIK_TEST_DIALOG": str(answer)})
    r = report(p, "main", key="https")
    assert r["https"] == {"ok": True, "value": None}
    p.wait_line(r"^\[shell\] opener url https://example\.com/docs\?a=1&b=2$")
    assert r["file"] == {"ok": False, "error": "not allowed to open url file:///etc/passwd", "type": "string"}
    assert not any("opener url file:" in l for l in p.lines)
    assert r["save"] == {"ok": True, "value": "/tmp/chosen.png"}
    p.wait_line(r'^\[shell\] dialog save .*"defaultPath":"/tmp/shot.png"')
    assert r["title"]["ok"] and r["titleBack"]["value"] == "Renamed"
    assert r["visible"]["value"] is True
    assert r["hugeSize"] == {"ok": False, "error": "invalid window size", "type": "string"}
    p.wait_line(r"^\[shell\] blocked navigation to https://example\.com/$")
    after = report(p, "main", key="after")
    assert after["after"].startswith("brenvik://app/")


def test_operations_refuse_arguments_of_the_wrong_shape(desktop, tmp_path):
    answer = tmp_path / "dialog-answer"
    answer.write_text("cancel\n")
    p = start_fixture(desktop, [("main", "opargs")], env={"BRENVIK_TEST_DIALOG": str(answer)})
    got = {(op, body): (kind, text) for op, body, kind, text in report(p, "main", key="opargs")["opargs"]}
    expected = {
        ("window.set_title", '{"title":5}'): ("error", "window.set_title needs a title"),
        ("window.set_title", "[]"): ("error", "window.set_title needs a title"),
        ("window.set_size", '{"width":"wide","height":100}'): ("error", "window.set_size needs a width and a height"),
        ("window.set_size", '{"width":100}'): ("error", "window.set_size needs a width and a height"),
        ("window.set_size", '{"width":320.7,"height":240}'): ("json", "null"),
        ("opener.open_url", '{"url":7}'): ("error", "not allowed to open url "),
        ("opener.reveal_item_in_dir", '{"path":"relative/shot.png"}'): ("error", "reveal needs an absolute path"),
        ("dialog.save", '{"title":3,"defaultPath":["/tmp"],"filters":[{"name":1,"extensions":["png",2]},"x"]}'):
            ("json", "null"),
    }
    assert got == expected
    # Values of another type are left out, not refused: the dialog opens with what is usable.
    p.wait_line(r'^\[shell\] dialog save \{"defaultPath":null,"filters":\[\{"extensions":\["png"\],"name":""\}\],"title":""\}$')
