"""A page's kept raw-answer buffer, through the real fixture, the real web-process
extension and two real pages sharing one web process."""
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
