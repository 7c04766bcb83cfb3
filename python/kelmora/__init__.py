"""kelmora from Python: CD and DVD drive control through the kelmora library.

    import kelmora
    with kelmora.open(simulate=True) as library:
        for drive in library.drives:
            print(drive, drive.test_unit_ready())

A failed command raises DriveError; python/README.md lists every class and
the C export each method calls.
"""

# The public names are the ones _api lists in its __all__.
from ._api import *  # noqa: F401,F403
from ._api import __all__ as __all__
