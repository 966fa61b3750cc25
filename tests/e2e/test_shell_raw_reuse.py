"""A page's kept raw-answer buffer, through the real fixture, the real web-process
extension and two real pages sharing one web process."""
import pytest

from shell_util import report, start_fixture


def test_reused_raw_answers_are_refilled_in_place_per_page_and_command(desktop):
    p = start_fixture(desktop, [("main", "reuse"), ("other", "reuse")])
    for label in ("main", "other"):
        r = report(p, label, key="same", timeout=60)
        r.pop("scenario", None)
        assert r == {
            "same": True,
            "refilled": True,
            "plainFresh": True,
            "keptIntact": True,
            "otherCommandApart": True,
            "pageApart": True,
            "resized": True,
            "movedIntact": True,
        }, label


@pytest.mark.parametrize("fast", [True, False], ids=["extension", "scheme"])
def test_large_answers_come_in_bands_where_the_page_asks(desktop, fast):
    p = start_fixture(desktop, [("main", "bands")], extra=() if fast else ("--no-fast-path",))
    r = report(p, "main", key="first", timeout=60)
    r.pop("scenario", None)
    if fast:
        # A failing sink, a second call of the command under way and an answer of
        # one band take the whole path.
        assert r == {"first": "bands", "again": "bands", "failingSink": "whole after 2 bands",
                     "together": ["bands", "whole after 0 bands"], "small": "whole after 0 bands"}
    else:
        # Without the extension every answer comes whole, and right.
        whole = "whole after 0 bands"
        assert r == {"first": whole, "again": whole, "failingSink": whole, "together": [whole, whole],
                     "small": whole}
