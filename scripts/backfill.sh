#!/usr/bin/env bash
# The way into Prometheus, shown on the demo's data: one account's day in OpenMetrics
# (--format openmetrics) checked with promtool, backfilled into blocks with promtool, served by a
# stock Prometheus on a free loopback port, and read back through its HTTP API (query_range)
# beside the JSON report of the same window. Needs root, as the demo does; installs the
# prometheus package (the server and promtool) when it is missing.
# Usage: scripts/backfill.sh [scratch folder]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test
if ! command -v promtool >/dev/null || ! command -v prometheus >/dev/null; then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    prometheus >/dev/null
fi
scripts/build.sh release >/dev/null
work=${1:-$(mktemp -d)}
mkdir -p "$work"
build/release/kapstats-cli/tests/e2e/kapstats-demo "$work" "$work/day" > "$work/demo.txt" 2>&1
grep "^\\$ .* > $work/day\\." "$work/demo.txt"

echo "== promtool check metrics < day.om"
# The linter reads the Prometheus text format, which names a counter's HELP after its _total
# sample; OpenMetrics names it after the family. That remark is the only one allowed.
lint=$(promtool check metrics < "$work/day.om" 2>&1 || true)
remarks=$(grep -v '^orvane_statistics_faults_total no help text$' <<<"$lint" || true)
if [ -n "$remarks" ]; then
  echo "$lint"
  exit 1
fi
echo "clean (but for the counter's HELP, named as OpenMetrics names it: ${lint:-none})"

echo "== promtool tsdb create-blocks-from openmetrics --max-block-duration=24h day.om tsdb"
rm -rf "$work/tsdb"
promtool tsdb create-blocks-from openmetrics --max-block-duration=24h "$work/day.om" \
  "$work/tsdb" | tail -n 2

# A free loopback port: the kernel's choice for a socket bound to port 0.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/prometheus.yml" <<'EOF'
global:
  scrape_interval: 1m
EOF
echo "== prometheus --storage.tsdb.retention.time=400d on 127.0.0.1:$port"
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/tsdb" \
  --storage.tsdb.retention.time=400d --web.listen-address="127.0.0.1:$port" \
  > "$work/prometheus.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT

python3 - "$work/day" "http://127.0.0.1:$port" <<'EOF'
"""Reads the day back through Prometheus's HTTP API and holds every sample against the CSV and
the JSON of the same run."""
import csv
import decimal
import json
import sys
import time
import urllib.parse
import urllib.request

prefix, base = sys.argv[1], sys.argv[2]
Decimal = decimal.Decimal


def get(path, params=None, timeout=5):
    url = base + path + ("?" + urllib.parse.urlencode(params) if params else "")
    with urllib.request.urlopen(url, timeout=timeout) as answer:
        return answer.read()


# Ready within 60 seconds, or the run fails.
deadline = time.monotonic() + 60
while True:
    try:
        get("/-/ready", timeout=2)
        break
    except OSError:
        if time.monotonic() > deadline:
            sys.exit("prometheus did not get ready within 60 seconds")
        time.sleep(0.5)

with open(prefix + ".json", encoding="utf-8") as file:
    document = json.load(file, parse_float=Decimal)
with open(prefix + ".csv", encoding="utf-8", newline="") as file:
    rows = list(csv.DictReader(file))
account = "1001"


def query_range(expression, start, end):
    """The samples of `expression` at their own times: each step's value where the sample the
    step found lies at the step itself (a step between two hourly rows finds the last one)."""
    answer = json.loads(get("/api/v1/query_range", {
        "query": f"{expression} and on() (timestamp({expression}) == time())",
        "start": start, "end": end, "step": 300}))
    if answer["status"] != "success" or len(answer["data"]["result"]) != 1:
        sys.exit(f"query_range {expression}: {answer}")
    return {int(t): Decimal(v) for t, v in answer["data"]["result"][0]["values"]}


start, end = int(rows[0]["span_from"]), int(rows[-1]["span_to"])
labels = f'id="{account}"'
cpu = query_range(f"orvane_statistics_cpu_ratio{{{labels}}}", start, end)
limit = query_range(f"orvane_statistics_cpu_limit_ratio{{{labels}}}", start, end)
memory = query_range(f"orvane_statistics_physical_memory_bytes{{{labels}}}", start, end)
faults = query_range(f'orvane_statistics_faults_total{{{labels},resource="cpu"}}', start, end)
print(f"== query_range {start} to {end} (a day), step 300: {len(cpu)} samples a series; "
      f"the CSV has {len(rows)} rows, the JSON {len(document['user'])}")

# The JSON's rows are the query's buckets: a raw bucket ends where its row's span ends; an hourly
# row lies in the bucket of its hour's end. A row of the series that joins both, or a JSON
# bucket that holds both, has no one JSON row to hold it against: the CSV holds it.
json_by_end = {row["to"]: row for row in document["user"]}
json_by_start = {row["from"]: row for row in document["user"]}


def json_row(row):
    table = {"raw": json_by_end, "hourly": json_by_start}.get(row["source"], {})
    return table.get(int(row["span_to"]))


shared = {}
for row in rows:
    if json_row(row) is not None:
        shared[json_row(row)["from"]] = shared.get(json_row(row)["from"], 0) + 1
print("time (UTC)        source  CSV cpu %  Prometheus cpu_ratio  JSON cpu %  "
      "Prometheus pmem_bytes  JSON pmem")
agree = against_json = 0
counted = 0
for i, row in enumerate(rows):
    stamp = int(row["span_to"])
    counted += int(row["cpu_faults"])
    same = (stamp in cpu and cpu[stamp] == Decimal(row["cpu"]).scaleb(-2)
            and limit[stamp] == Decimal(row["cpu_limit"]).scaleb(-2)
            and memory[stamp] == Decimal(row["pmem"]) and faults[stamp] == counted)
    twin = json_row(row)
    if twin is not None and shared[twin["from"]] > 1:
        twin = None
    if twin is not None:
        against_json += 1
        same = same and (cpu[stamp] == twin["usage"]["cpu"]["kap"].scaleb(-2)
                         and memory[stamp] == twin["usage"]["pmem"]["kap"])
    agree += same
    if i < 3 or i >= len(rows) - 3 or row["source"] != "raw" and i < 7 or not same:
        when = time.strftime("%Y-%m-%d %H:%M", time.gmtime(stamp))
        print(f"{when}  {row['source']:>6}  {row['cpu']:>9}  {cpu.get(stamp, '-'):>20}  "
              f"{twin['usage']['cpu']['kap'] if twin else '-':>10}  {memory.get(stamp, '-'):>21}  "
              f"{twin['usage']['pmem']['kap'] if twin else '-'}{'' if same else '  DIFFERS'}")
    elif i == 7:
        print("…")
last = json.loads(get("/api/v1/query", {
    "query": f'orvane_statistics_faults_total{{{labels},resource="cpu"}}', "time": end}))
print(f"CPU limit hits of the day: {counted} in the CSV, "
      f"{sum(int(row['faults']['cpu']['kap']) for row in document['user'])} in the JSON; the "
      f"counter read back ends at {last['data']['result'][0]['value'][1]}")
for title, expression in [
        ("CPU against its limit", f"orvane_statistics_cpu_ratio{{{labels}}} / "
                                  f"(orvane_statistics_cpu_limit_ratio{{{labels}}} > 0)"),
        ("limit hits per day", f"sum by (resource) (increase(orvane_statistics_faults_total"
                               f"{{{labels}}}[1d]))"),
        ("top accounts", "topk(10, orvane_statistics_cpu_ratio) * on (id) group_left (user, "
                         "domain) orvane_statistics_account_info")]:
    answer = json.loads(get("/api/v1/query", {"query": expression, "time": end}))
    if answer["status"] != "success" or not answer["data"]["result"]:
        sys.exit(f"{title}: {answer}")
    print(f"== {title}: {expression}")
    for series in answer["data"]["result"]:
        print(f"   {series['metric']} {series['value'][1]}")
print(f"{agree} of {len(rows)} samples agree with the CSV ({against_json} with their JSON row "
      "too): CPU usage and limit, memory, the counter of CPU limit hits")
sys.exit(0 if agree == len(rows) == len(cpu) else 1)
EOF
