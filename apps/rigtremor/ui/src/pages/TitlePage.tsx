import { ComponentsBackground, PageTitle } from "../components/kit";

// Stands in for a page that is not built yet: its title in the page panel.
export function TitlePage({ title }: { title: string }) {
  return (
    <div className="page-columns">
      <ComponentsBackground>
        <PageTitle>{title}</PageTitle>
      </ComponentsBackground>
    </div>
  );
}
