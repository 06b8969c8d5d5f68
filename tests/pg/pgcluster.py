"""A throwaway PostgreSQL for the schema's tests: a cluster of its own in a
folder, on a free loopback port, the schema loaded, and the logins its
header tells an administrator to make (kv_station inserts and reads,
kv_reader only reads). Trust authentication on loopback: test data only.
    pgcluster.py start FOLDER              prints the port
    pgcluster.py stop FOLDER [--immediate]
    pgcluster.py restart FOLDER            the stopped server again, on its port
    pgcluster.py clean FOLDER              stops it if need be and removes FOLDER
Run as root, the server runs as the postgres user (it refuses root).
PG_BIN names the server's programs (default: the newest /usr/lib/postgresql/N/bin)."""
import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA = os.path.join(HERE, '..', '..', 'docs', 'sql', 'postgresql.sql')
ADMIN, DATABASE = 'kv_admin', 'kv'
STATION, READER = 'kv_station', 'kv_reader'
# A station's login that must give its password (SCRAM), as a real server
# asks: the one login here that is not trusted.
SEALED, SEALED_PASSWORD = 'kv_sealed', 'p\u00e4ss;word}'
MARK = '.kv-pgcluster'   # a folder without it was not made here and is never removed


class ClusterError(Exception):
    pass


def pg_bin():
    found = os.environ.get('PG_BIN') or next(iter(sorted(
        glob.glob('/usr/lib/postgresql/*/bin'), key=lambda p: int(re.search(r'/(\d+)/bin$', p).group(1)),
        reverse=True)), None)
    if not found or not os.path.exists(os.path.join(found, 'pg_ctl')):
        raise ClusterError('no PostgreSQL server programs (apt-get install postgresql, or set PG_BIN)')
    return found


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def grants(role, sql_path=SCHEMA):
    """The statements the schema's header gives an administrator for role,
    as written there, so that the tests use the documented grants."""
    with open(sql_path, encoding='utf-8') as f:
        lines = [m.group(1) for m in (re.match(r'--\s+((?:CREATE ROLE|GRANT) .*;)\s*$', ln) for ln in f) if m]
    mine = [ln for ln in lines if re.search(r'\b%s\b' % role, ln)]
    if not mine:
        raise ClusterError('%s gives no statements for %s' % (sql_path, role))
    # A throwaway cluster has no passwords: trust on loopback.
    return [re.sub(r" PASSWORD '[^']*'", '', ln) for ln in mine]


class Server:
    """A running server, known by its port (the tests' shared cluster, or a Cluster)."""

    def __init__(self, port):
        self.port = port

    def psql(self, sql=None, role=ADMIN, database=DATABASE, variables=(), file=None, check=True, stop_on_error=True):
        """psql as role: sql (a script, read from standard input) or file.
        variables: (name, value) pairs given with -v, quoted in SQL as :'name'."""
        if self.port is None:
            raise ClusterError('the server is not running')
        cmd = ['psql', '-X', '-q', '-h', '127.0.0.1', '-p', str(self.port), '-U', role, '-d', database,
               '-v', 'ON_ERROR_STOP=%d' % stop_on_error]
        for name, value in variables:
            cmd += ['-v', '%s=%s' % (name, value)]
        if file:
            cmd += ['-f', file]
        # Bytes both ways: text mode would make a CR LF inside a value a LF.
        r = subprocess.run(cmd, input=sql.encode('utf-8') if file is None else None, capture_output=True,
                           env=dict(os.environ, PGCLIENTENCODING='UTF8', PGCONNECT_TIMEOUT='10'))
        r.stdout, r.stderr = r.stdout.decode('utf-8'), r.stderr.decode('utf-8', 'replace')
        if check and r.returncode != 0:
            raise ClusterError('psql as %s ended with %d:\n%s' % (role, r.returncode, r.stderr))
        return r


class Cluster(Server):
    def __init__(self, folder, schema=SCHEMA):
        self.folder = os.path.abspath(folder)
        self.data = os.path.join(self.folder, 'data')
        self.log = os.path.join(self.folder, 'server.log')
        self.schema = schema
        self.bin = pg_bin()
        self.port = self._running_port()

    # --- the server's side, as the postgres user when run as root -------------

    def _as_server(self, args, **kw):
        cmd = [os.path.join(self.bin, args[0])] + list(args[1:])
        if os.geteuid() == 0:
            cmd = ['runuser', '-u', 'postgres', '--'] + cmd
        return subprocess.run(cmd, capture_output=True, text=True, env=dict(os.environ, LC_ALL='C'), **kw)

    def _running_port(self):
        """The port of a server running on this folder's data, else None."""
        try:
            with open(os.path.join(self.data, 'postmaster.pid')) as f:
                port = int(f.read().splitlines()[3])
        except (OSError, ValueError, IndexError):
            return None
        return port if self._server_pid() else None

    def _server_pid(self):
        """The pid of the server of this folder's data while it runs: a stale
        pid file's number may belong to another process by now."""
        try:
            with open(os.path.join(self.data, 'postmaster.pid')) as f:
                pid = int(f.readline())
            with open('/proc/%d/cmdline' % pid, 'rb') as f:
                args = f.read().split(b'\0')
        except (OSError, ValueError):
            return None
        return pid if os.path.basename(args[0]) == b'postgres' and os.fsencode(self.data) in args else None

    def start(self):
        """A new cluster in the folder, whatever a killed run left there; its port."""
        self.clean()
        os.makedirs(self.folder)
        open(os.path.join(self.folder, MARK), 'w').close()
        if os.geteuid() == 0:
            shutil.chown(self.folder, 'postgres', 'postgres')
        r = self._as_server(['initdb', '-D', self.data, '-A', 'trust', '-U', ADMIN, '-E', 'UTF8', '--locale=C', '-N'])
        if r.returncode != 0:
            raise ClusterError('initdb failed (can the postgres user reach %s?):\n%s' % (self.folder, r.stderr))
        for _ in range(5):
            # The port is free when chosen; another process may take it before the server does.
            if self._serve(free_port()):
                break
        else:
            raise ClusterError('no free port for the server:\n' + self.server_log())
        with open(os.path.join(self.folder, 'port'), 'w') as f:
            f.write(str(self.port))
        self.psql('CREATE DATABASE %s' % DATABASE, database='postgres')
        self.psql(file=self.schema)
        for role in (STATION, READER):
            self.psql('\n'.join(grants(role, self.schema)))
        self.psql("SET password_encryption = 'scram-sha-256';\nCREATE ROLE %s LOGIN PASSWORD :'pw' IN ROLE %s;"
                  % (SEALED, STATION), variables=[('pw', SEALED_PASSWORD)])
        hba = os.path.join(self.data, 'pg_hba.conf')
        with open(hba, encoding='utf-8') as f:
            rules = f.read()
        with open(hba, 'w', encoding='utf-8') as f:
            f.write('host all %s 127.0.0.1/32 scram-sha-256\n' % SEALED + rules)
        self._as_server(['pg_ctl', '-D', self.data, 'reload'])
        return self.port

    def _serve(self, port):
        """The server started on port: False when another process has the port."""
        # No flush to the disk (a test's data), but each commit written before
        # it is answered: an abrupt stop (stop --immediate) loses no row the
        # server said it had, as a real server's default keeps it.
        opts = ('-p %d -k %s -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off'
                % (port, self.folder))
        r = self._as_server(['pg_ctl', '-D', self.data, '-o', opts, '-l', self.log, '-w', '-t', '60', 'start'])
        if r.returncode == 0:
            self.port = port
            return True
        if 'could not bind' not in self.server_log():
            raise ClusterError('the server did not start:\n%s\n%s' % (r.stdout + r.stderr, self.server_log()))
        return False

    def restart(self):
        """The server of a cluster made here, stopped, started again on the
        port it had: its clients reconnect as to a server back after a crash."""
        if self._running_port() is not None:
            return self.port
        with open(os.path.join(self.folder, 'port')) as f:
            port = int(f.read())
        if not self._serve(port):
            raise ClusterError('port %d was taken while the server was down' % port)
        return port

    def stop(self, immediate=False):
        """Stops the server: a clean shutdown, or immediate (as a power cut leaves it)."""
        if self._running_port() is None:
            self.port = None
            return
        r = self._as_server(['pg_ctl', '-D', self.data, '-m', 'immediate' if immediate else 'fast', '-w', '-t', '60',
                             'stop'])
        pid = self._server_pid()
        if r.returncode != 0 and pid:
            # A server that will not stop is ended: the folder must be reusable.
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        self.port = None

    def clean(self):
        """Stops a server left on the folder and removes the folder."""
        if not os.path.exists(self.folder):
            return
        if os.listdir(self.folder) and not os.path.exists(os.path.join(self.folder, MARK)):
            raise ClusterError('%s exists and was not made by pgcluster: not removed' % self.folder)
        self.stop(immediate=True)
        deadline = time.monotonic() + 10
        while self._server_pid() and time.monotonic() < deadline:
            time.sleep(0.05)
        shutil.rmtree(self.folder)

    def server_log(self):
        try:
            with open(self.log, encoding='utf-8', errors='replace') as f:
                return f.read()[-4000:]
        except OSError:
            return ''

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.clean()


def main(argv):
    if len(argv) < 3 or argv[1] not in ('start', 'stop', 'restart', 'clean'):
        print(__doc__, file=sys.stderr)
        return 2
    try:
        c = Cluster(argv[2])
        if argv[1] == 'start':
            print(c.start())
        elif argv[1] == 'stop':
            c.stop(immediate='--immediate' in argv[3:])
        elif argv[1] == 'restart':
            print(c.restart())
        else:
            c.clean()
    except ClusterError as e:
        print('pgcluster: %s' % e, file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
