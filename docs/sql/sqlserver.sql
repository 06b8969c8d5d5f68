-- The factory database's run records, SQL Server, schema version 1.
-- NOT TESTED HERE: there is no SQL Server on these machines. It follows
-- postgresql.sql, which tests/pg/schema_test.py proves, column for column
-- and rule for rule; read that file's header for what each column holds.
--   sqlcmd -b -I -d DATABASE -i sqlserver.sql     (as the owner of the tables)
--
-- Each station inserts every run record of runs.csv once, as one row of
-- kv_runs, and never changes or removes one. Its database user needs INSERT
-- and SELECT on kv_runs and SELECT on kv_schema_version, nothing more: it
-- never creates or alters a table. A record sent twice fails on run_id
-- (error 2627); SELECT lets the station compare record_sha256.
--
-- What a station sends: every journal column under its journal name ([user]
-- is reserved: quoted), an empty cell as NULL, text with the formula guard
-- taken off, times as written ("2024-05-17T09:03:04.120Z"), numbers as
-- written; besides them station_utc_offset_minutes (NULL for history),
-- record_sha256 (the journal line as written, CR LF included) and board_key
-- (SHA-256 of the board id as BoardKey in journal/runclass.cpp compares it:
-- guard off, an ASCII id's a-z made A-Z, any other upper-cased by the
-- invariant locale's table one UTF-16 unit for one; NULL without a board id).
-- received_at is the server's.
--
-- Later versions: a column added to the journal becomes a new schema
-- version, with a step script (sqlserver-1-to-2.sql, ...; see README.md here)
-- adding it and the version's row.
-- Stations of an older version keep inserting without it, so every column
-- added later is nullable (or has a default).
--
-- ---- Run by an administrator, once per login (this file does not) ---------
-- A station's login:
--   CREATE LOGIN kv_station WITH PASSWORD = '...';
--   CREATE USER kv_station FOR LOGIN kv_station;
--   GRANT SELECT, INSERT ON dbo.kv_runs TO kv_station;
--   GRANT SELECT ON dbo.kv_schema_version TO kv_station;
-- A reader (reports, dashboards) that never inserts:
--   CREATE LOGIN kv_reader WITH PASSWORD = '...';
--   CREATE USER kv_reader FOR LOGIN kv_reader;
--   GRANT SELECT ON dbo.kv_runs TO kv_reader;
--   GRANT SELECT ON dbo.kv_schema_version TO kv_reader;
--   GRANT SELECT ON dbo.kv_run_class TO kv_reader;
--   GRANT SELECT ON dbo.kv_first_pass_yield TO kv_reader;
--   GRANT SELECT ON dbo.kv_failures TO kv_reader;
-- ---------------------------------------------------------------------------

SET XACT_ABORT ON;
SET QUOTED_IDENTIFIER ON;
BEGIN TRANSACTION;

CREATE TABLE dbo.kv_schema_version (
    version    int NOT NULL PRIMARY KEY,
    applied_at datetimeoffset(3) NOT NULL DEFAULT SYSDATETIMEOFFSET()
);
INSERT INTO dbo.kv_schema_version (version) VALUES (1);

CREATE TABLE dbo.kv_runs (
    -- Always a GUID as the journal spells it (lower-case hex, 8-4-4-4-12);
    -- kept as text: uniqueidentifier would show it in upper case.
    run_id           char(36) COLLATE Latin1_General_BIN2 NOT NULL PRIMARY KEY
        CHECK (run_id LIKE REPLICATE('[0-9a-fA-F]', 8) + '-' + REPLICATE('[0-9a-fA-F]', 4) + '-'
                         + REPLICATE('[0-9a-fA-F]', 4) + '-' + REPLICATE('[0-9a-fA-F]', 4) + '-'
                         + REPLICATE('[0-9a-fA-F]', 12)),
    started_utc      datetimeoffset(3) NULL,
    ended_utc        datetimeoffset(3) NULL,
    -- Not checked against a list: a later version may end runs in ways this one does not know.
    outcome          nvarchar(max) NULL,
    failed_stage     nvarchar(max) NULL,
    failed_call      nvarchar(max) NULL,
    -- A device call's answer or a system error code: a signed 64-bit number.
    return_code      bigint NULL,
    mismatch_offset  bigint NULL CHECK (mismatch_offset >= 0),
    detail           nvarchar(max) NULL,
    -- A computer name, or the name a station is given: 255 characters at most.
    station          nvarchar(255) NULL,
    [user]           nvarchar(max) NULL,
    tool_version     nvarchar(max) NULL,
    library_sha256   char(64) NULL,
    loader_file      nvarchar(max) NULL,
    loader_bytes     bigint NULL CHECK (loader_bytes >= 0),
    loader_sha256    char(64) NULL,
    writer_file      nvarchar(max) NULL,
    writer_bytes     bigint NULL CHECK (writer_bytes >= 0),
    writer_sha256    char(64) NULL,
    writer_target    nvarchar(max) NULL,
    disk_file        nvarchar(max) NULL,
    disk_bytes       bigint NULL CHECK (disk_bytes >= 0),
    disk_sha256      char(64) NULL,
    sysdisk_file     nvarchar(max) NULL,
    sysdisk_bytes    bigint NULL CHECK (sysdisk_bytes >= 0),
    sysdisk_sha256   char(64) NULL,
    loader_ms            decimal(12,3) NULL,
    loader_mbps          decimal(10,2) NULL,
    writer_ms            decimal(12,3) NULL,
    writer_mbps          decimal(10,2) NULL,
    disk_write_ms        decimal(12,3) NULL,
    disk_write_mbps      decimal(10,2) NULL,
    disk_verify_ms       decimal(12,3) NULL,
    disk_verify_mbps     decimal(10,2) NULL,
    sysdisk_write_ms     decimal(12,3) NULL,
    sysdisk_write_mbps   decimal(10,2) NULL,
    sysdisk_verify_ms    decimal(12,3) NULL,
    sysdisk_verify_mbps  decimal(10,2) NULL,
    board_id         nvarchar(max) NULL,

    station_utc_offset_minutes int NULL CHECK (station_utc_offset_minutes BETWEEN -1440 AND 1440),
    received_at      datetimeoffset(3) NOT NULL DEFAULT SYSDATETIMEOFFSET(),
    record_sha256    char(64) COLLATE Latin1_General_BIN2 NOT NULL
        CHECK (LEN(record_sha256) = 64 AND record_sha256 NOT LIKE '%[^0-9a-f]%'),
    board_key        char(64) COLLATE Latin1_General_BIN2 NULL
        CHECK (LEN(board_key) = 64 AND board_key NOT LIKE '%[^0-9a-f]%'),
    -- DATALENGTH: = N'' would also hold for an id of spaces.
    CHECK ((board_key IS NULL AND (board_id IS NULL OR DATALENGTH(board_id) = 0))
           OR (board_key IS NOT NULL AND DATALENGTH(board_id) > 0))
);

CREATE INDEX kv_runs_board_key ON dbo.kv_runs (board_key);
CREATE INDEX kv_runs_station ON dbo.kv_runs (station);
CREATE INDEX kv_runs_ended_utc ON dbo.kv_runs (ended_utc);
GO

-- The time of arrival is the server's: a station's clock may be wrong. The
-- table's owner owns the trigger, so a station needs no UPDATE for it.
CREATE TRIGGER dbo.kv_runs_received_at ON dbo.kv_runs AFTER INSERT AS
BEGIN
    SET NOCOUNT ON;
    UPDATE r SET received_at = SYSDATETIMEOFFSET()
    FROM dbo.kv_runs r JOIN inserted i ON i.run_id = r.run_id;
END
GO

-- Each run as the journal's readers count it (journal/runclass.cpp): by its
-- outcome first, then by whether a stage's time is recorded. verified;
-- interrupted is failed however far it went; any other known failure is
-- failed when it reached the device, refused when it did not; cancelled, no
-- outcome or one this version does not know is not counted.
-- board: a run without a board id is a board of its own.
-- hour_utc: the UTC hour the run started in, the shift report's column;
-- hour_local: that hour in the station's time; NULL for history rows
-- without an offset, counted by hour_utc only.
CREATE VIEW dbo.kv_run_class AS
SELECT r.run_id, r.station, r.outcome, r.failed_stage, r.started_utc, r.ended_utc, r.station_utc_offset_minutes,
       r.received_at,
       COALESCE(CAST(r.board_key AS varchar(64)), 'run ' + r.run_id) AS board,
       CASE
           WHEN r.outcome = N'verified' THEN 'verified'
           WHEN r.outcome = N'interrupted' THEN 'failed'
           WHEN r.outcome IN (N'verify_mismatch', N'transfer_failed', N'device_not_found', N'file_error',
                              N'library_error', N'not_approved')
               THEN CASE WHEN COALESCE(r.loader_ms, r.writer_ms, r.disk_write_ms, r.disk_verify_ms,
                                       r.sysdisk_write_ms, r.sysdisk_verify_ms) IS NOT NULL
                         THEN 'failed' ELSE 'refused' END
           ELSE 'not_counted'
       END AS run_class,
       TODATETIMEOFFSET(h.hour_utc, 0) AS hour_utc,
       DATEADD(minute, r.station_utc_offset_minutes, h.hour_utc) AS hour_local
FROM dbo.kv_runs r
CROSS APPLY (SELECT DATEADD(hour, DATEDIFF(hour, CAST('2000-01-01' AS datetime2(3)),
                                           CAST(SWITCHOFFSET(r.started_utc, '+00:00') AS datetime2(3))),
                            CAST('2000-01-01' AS datetime2(3))) AS hour_utc) h;
GO

-- First-pass yield as the shift report counts it: each board (by board key)
-- once, at its first counted (verified or failed) run by start time, in that
-- run's station and hour; first_verified: those first runs that verified.
CREATE VIEW dbo.kv_first_pass_yield AS
SELECT station, hour_utc, station_utc_offset_minutes AS utc_offset_minutes, hour_local,
       COUNT(*) AS first_runs,
       SUM(CASE WHEN run_class = 'verified' THEN 1 ELSE 0 END) AS first_verified,
       CAST(ROUND(100.0 * SUM(CASE WHEN run_class = 'verified' THEN 1 ELSE 0 END) / COUNT(*), 1)
            AS decimal(4,1)) AS first_pass_percent
FROM (SELECT *, ROW_NUMBER() OVER (PARTITION BY board ORDER BY started_utc, received_at, run_id) AS nth
      FROM dbo.kv_run_class
      WHERE run_class IN ('verified', 'failed') AND started_utc IS NOT NULL) counted
WHERE nth = 1
GROUP BY station, hour_utc, station_utc_offset_minutes, hour_local;
GO

-- Failed runs (interrupted ones too, refused ones not) by the stage named
-- failed (NULL: before any stage) and the outcome, the report's failure
-- bars; by station and start hour, to be summed over any range.
CREATE VIEW dbo.kv_failures AS
SELECT station, hour_utc, station_utc_offset_minutes AS utc_offset_minutes, hour_local,
       failed_stage, outcome AS reason, COUNT(*) AS runs
FROM dbo.kv_run_class
WHERE run_class = 'failed' AND started_utc IS NOT NULL
GROUP BY station, hour_utc, station_utc_offset_minutes, hour_local, failed_stage, outcome;
GO

COMMIT;
