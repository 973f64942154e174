# The store engine, migrations, launch load, write queue and the model's persistence.
