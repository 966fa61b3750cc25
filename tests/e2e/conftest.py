import pytest

from harness import Desktop, scaled


@pytest.fixture
def desktop(tmp_path):
    """A plain isolated desktop (no window manager, no tray host)."""
    d = Desktop(tmp_path)
    yield d
    d.close()


def pytest_collection_modifyitems(items):
    for item in items:
        if item.get_closest_marker("timeout") is None:
            item.add_marker(pytest.mark.timeout(scaled(300)))
