"""A Tango database of the tests' own: a MariaDB instance in a temporary folder, reached on its own
socket there and on a free loopback port (DataBaseds 9.3.4 connects through MYSQL_HOST, a host
and a port, and takes no socket), with Debian's tango-db tables, and DataBaseds on another free
loopback port. Nothing of the machine's own database, if any, is touched."""

import os
import shutil
import subprocess
import tempfile
import time

from orta_fixture import START_LIMIT, _Output, _end_with_this_process, _stop, free_port

DATABASEDS = "/usr/lib/tango/DataBaseds"
TANGO_DB_SQL = "/usr/share/dbconfig-common/data/tango-db/install/mysql"


def _program(name):
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/usr/bin")


def available():
    """Whether MariaDB and tango-db are installed (scripts/setup.sh installs them)."""
    return all(_program(p) for p in ("mariadbd", "mariadb-install-db", "mariadb", "tango_admin")) \
        and os.path.exists(DATABASEDS) and os.path.exists(TANGO_DB_SQL)


class TangoDatabase:
    """MariaDB and DataBaseds; `tango_host` is what clients and servers set as TANGO_HOST."""

    # Small and without the durability that a test's throw-away database does not need.
    SERVER_OPTIONS = ["--innodb-buffer-pool-size=16M", "--innodb-log-file-size=4M",
                      "--innodb-flush-log-at-trx-commit=0", "--innodb-doublewrite=0",
                      "--skip-name-resolve", "--skip-log-bin"]

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="orta-tango-db-")
        self.socket = os.path.join(self.dir, "mysqld.sock")
        self._mariadb = self._databaseds = None
        try:
            self._start()
        except Exception:
            self.stop()
            raise

    def _start(self):
        data = os.path.join(self.dir, "data")
        user = ["--user=root"] if os.geteuid() == 0 else []
        subprocess.run([_program("mariadb-install-db"), "--no-defaults", "--datadir=" + data,
                        "--auth-root-authentication-method=normal", "--skip-test-db"] + user +
                       self.SERVER_OPTIONS, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       check=True, timeout=120)
        self.mysql_port = free_port()
        self._mariadb = subprocess.Popen(
            [_program("mariadbd"), "--no-defaults", "--datadir=" + data, "--socket=" + self.socket,
             "--port=%d" % self.mysql_port, "--bind-address=127.0.0.1",
             "--pid-file=" + os.path.join(self.dir, "mariadb.pid")] + user + self.SERVER_OPTIONS,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            preexec_fn=_end_with_this_process)
        self._mariadb_output = _Output(self._mariadb)
        self._mariadb_output.wait_for("ready for connections", START_LIMIT)
        self.sql("CREATE DATABASE tango;\nUSE tango;\nsource %s\n"
                 "CREATE USER 'tango'@'127.0.0.1';\n"
                 "GRANT ALL ON tango.* TO 'tango'@'127.0.0.1';\n" % TANGO_DB_SQL)
        for attempt in range(3):
            port = free_port()
            self.tango_host = "127.0.0.1:%d" % port
            env = dict(os.environ, MYSQL_HOST="127.0.0.1:%d" % self.mysql_port,
                       MYSQL_USER="tango", MYSQL_PASSWORD="", TANGO_HOST=self.tango_host)
            self._databaseds = subprocess.Popen(
                [DATABASEDS, "2", "-ORBendPoint", "giop:tcp:127.0.0.1:%d" % port],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env,
                preexec_fn=_end_with_this_process)
            self._databaseds_output = _Output(self._databaseds)
            try:
                self._databaseds_output.wait_for("Ready to accept request", START_LIMIT)
                return
            except Exception:
                _stop(self._databaseds, self._databaseds_output)
                if attempt < 2 and "Failed to bind" in self._databaseds_output.text():
                    continue
                raise

    def sql(self, text):
        subprocess.run([_program("mariadb"), "--no-defaults", "-S", self.socket, "-u", "root"],
                       input=text, text=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       check=True, timeout=60)

    def admin(self, *args):
        """Runs tango_admin against this database; fails unless it succeeds."""
        done = subprocess.run(["tango_admin"] + list(args), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=60,
                              env=dict(os.environ, TANGO_HOST=self.tango_host))
        if done.returncode != 0:
            raise AssertionError("tango_admin %s: %s" % (" ".join(args), done.stdout))

    def register(self, instance, devices):
        """OrtaServer/INSTANCE serving `devices`: {name: {property: value}}."""
        self.admin("--add-server", "OrtaServer/" + instance, "Orta", ",".join(devices))
        for name, properties in devices.items():
            for key, value in properties.items():
                self.admin("--add-property", name, key, str(value))

    def stop(self):
        for process, output in ((self._databaseds, getattr(self, "_databaseds_output", None)),
                                (self._mariadb, getattr(self, "_mariadb_output", None))):
            if process is not None and output is not None:
                _stop(process, output)
        shutil.rmtree(self.dir, ignore_errors=True)
