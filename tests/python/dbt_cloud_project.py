"""Projects with a dbt connection whose dbtCloud names a credentials file, and the dbt Cloud
stand-in that answers them, shared by the suites of compile-time job mapping and of the sync
preflight. Import the fixtures `cloud` and `project` into a test module to use them."""
import json
import pathlib
import sys

import pytest
import yaml

import _vesk_core as m

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from dbt_cloud_stand_in import DbtCloudStandIn  # noqa: E402

API = "vesk.dev/v1alpha1"
ACCOUNT = "12345"
JOBS = f"/api/v2/accounts/{ACCOUNT}/jobs/"
RUNS = f"/api/v2/accounts/{ACCOUNT}/runs/?status=3"
DBT_RUN = ["dbt", "run", "--select", "{{ asset.modelName }}"]


def checks_and_sync(run):
    """The Conditions "checks" (one command that passes) and the Sync "build" running `run`."""
    return f"""
apiVersion: {API}
kind: Conditions
metadata: {{name: checks}}
spec:
  - {{type: Command, name: ok, run: ["true"]}}
---
apiVersion: {API}
kind: Sync
metadata: {{name: build}}
spec:
  run: {{type: Command, args: {json.dumps(run)}}}
"""


def connection(name, spec):
    return f"apiVersion: {API}\nkind: Connection\nmetadata: {{name: {name}}}\nspec: {spec}\n"


def asset(name, connection_name=None, model_name=None):
    spec = ["onDrift: [{conditions: checks, sync: build}]"]
    if connection_name:
        spec.append("connection: " + connection_name)
    if model_name:
        spec.append("modelName: " + model_name)
    return (f"apiVersion: {API}\nkind: Asset\nmetadata: {{name: {name}}}\nspec:\n"
            + "".join("  " + line + "\n" for line in spec))


@pytest.fixture
def cloud(tmp_path, monkeypatch):
    stand_in = DbtCloudStandIn(tmp_path / "stand-in")
    stand_in.use(monkeypatch)
    yield stand_in
    stand_in.close()


class Project:
    def __init__(self, root):
        self.root = root
        self.resources = root / "resources"
        self.target = root / "target"
        self.resources.mkdir()

    def write(self, *documents, credentials_file=None, run=DBT_RUN):
        """The shared Conditions and the Sync running `run`, a dbt connection "warehouse" whose
        dbtCloud names `credentials_file` (the default path when it is "", none when it is None),
        and `documents`."""
        if credentials_file is None:
            cloud = ""
        elif credentials_file == "":
            cloud = ", dbtCloud: {}"
        else:
            cloud = ", dbtCloud: {credentialsFile: '%s'}" % credentials_file
        warehouse = connection("warehouse", "{type: dbt, profile: shop%s}" % cloud)
        text = "---\n".join([checks_and_sync(run), warehouse, *documents])
        (self.resources / "project.yaml").write_text(text, encoding="utf-8")

    def compile(self):
        return m.compile_assets(str(self.resources), str(self.target))

    def compiled(self, name):
        path = self.target / "assets" / (name + ".yaml")
        return yaml.safe_load(path.read_text(encoding="utf-8"))

    def job_ids(self, name):
        return self.compiled(name)["spec"].get("dbtCloudJobIds")


@pytest.fixture
def project(tmp_path):
    return Project(tmp_path)


def write_credentials(directory, text, name="dbt_cloud.yml"):
    path = pathlib.Path(directory) / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")
    return path
